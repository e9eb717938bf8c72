// Dissolve and concatenate, driven through the reference engine: the group
// and member queries the engine is sent, the conditions by field type,
// regions united by shared edges, lines joined end to end, point and line
// events, refused writes, and the argument failures.
#include "VectorEditSupport.h"

#include "datamodel/TvEventProperty.h"
#include "support/TvTestStoredNames.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

using tvtest::TestEngine;
using vedit::Add;
using vedit::Field;
using vedit::Make;

namespace {

using IDs = std::vector<long>;
using Pts = std::vector<CPoint2D>;

CGeoLine* Line(const Pts& pts) { return tvtest::MakeLine(pts); }

// Two lines (0,0)-(1,0) and (1,0)-(2,0) whose field F holds one value.
CDatasetVector* TwoLines(TestEngine& engine, short type, const COleVariant& value)
{
    // Both lines touch at (1,0) and share the value, so the pair forms one group that a successful
    // Dissolve reduces to record 1. Callers start from a fresh engine and rely on the IDs being 1
    // and 2.
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
    Field(ds, "F", type);
    Add(ds, Line({{0, 0}, {1, 0}}), {{"F", value}});
    Add(ds, Line({{1, 0}, {2, 0}}), {{"F", value}});
    return ds;
}

// The argument counts days from midnight of 30 December 1899, so 1.5 is noon of the next day. The
// fraction .5 makes the conditions carry a time as well as a day.
COleVariant Date(double d) { return COleVariant(COleDateTime(d)); }

// The callers list the corners once, without repeating the first at the end.
CGeoRegion* Ring(const Pts& pts)
{
    auto* r = new CGeoRegion;
    r->MakePolygon(pts.data(), static_cast<long>(pts.size()));
    return r;
}

double AreaOf(CDatasetVector* ds, long id)
{
    auto g = vedit::GeometryOf(ds, id);
    // A record without geometry gives -1, which no expected area equals, so the caller's check
    // fails instead of reading a null pointer.
    return g ? g->GetArea() : -1.0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The queries
// ---------------------------------------------------------------------------
TEST(DatasetVectorDissolve, GroupQueryTexts)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = TwoLines(engine, dbLong, COleVariant(7L));
    // The log is attached after the two lines are stored, so entry 0 is the group query of
    // Dissolve and entry 1 is the member query for the first group.
    vedit::QueryLog log(engine);
    ASSERT_EQ(ds->Dissolve("F", FALSE), 1);
    ASSERT_GE(log.Defs().size(), 2u);
    const CTvQueryDef& group = log.Defs()[0];
    EXPECT_EQ(group.m_nQueryType, CTvQueryDef::QueryGeneral);
    EXPECT_EQ(group.m_lOptions, 2);
    ASSERT_EQ(group.m_aFields.GetSize(), 2);
    // A plain name goes into every text as it stands.
    EXPECT_EQ(group.m_aFields[0], CString("F"));
    // The blanks at both ends, and the double blank before F in the GROUP BY text, are part of the
    // comparison. Tidying the spacing in Dissolve would break these checks.
    EXPECT_EQ(group.m_aFields[1], CString(" COUNT(F) as ObjCount "));
    EXPECT_EQ(group.m_strGroupBy, CString(" GROUP BY  F HAVING COUNT(F) > 1 "));
    EXPECT_TRUE(group.m_strFilter.IsEmpty());
    EXPECT_EQ(group.m_nCursorType, 3);
    const CTvQueryDef& member = log.Defs()[1];
    EXPECT_EQ(member.m_aFields.GetSize(), 0);
    EXPECT_EQ(member.m_lOptions, 3);
    // The value 7 found by the group query comes back as a condition. Number conditions end in a
    // blank here, but currency and text conditions do not, as the table in ConditionByFieldType
    // shows.
    EXPECT_EQ(member.m_strFilter, CString("F = 7 "));
    EXPECT_TRUE(member.m_strGroupBy.IsEmpty());
    EXPECT_EQ(member.m_nCursorType, 2);
    // The references group and member are finished with before this point, because the log grows
    // with later queries and references into it need not survive that.
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1}));
    // The condition is one the client-side filter evaluator reads, and it
    // selects what the engine selects with it.
    const CString filter = log.Defs()[1].m_strFilter;  // (the log grows with every query)
    EXPECT_EQ(tvtest::ExplainedIDs(ds, filter), IDs({1}));
    EXPECT_EQ(tvtest::FilterIDs(ds, filter), IDs({1}));
}

// Each field type writes its condition; the group is found and merged.
TEST(DatasetVectorDissolve, ConditionByFieldType)
{
    // With ten decimals this value becomes 1.2345678901. An equality test on that number would
    // miss the stored value and the group would have no members.
    const double kTenDigitsShort = 1.23456789012345;  // "%.10f" cannot carry it
    // The field condition holds the exact filter text expected for the value. A null there means
    // that the loop builds the text itself with 17 significant digits.
    struct Case {
        const char* what;
        short type;
        COleVariant value;
        const char* condition;
    } cases[] = {
        {"byte", dbByte, COleVariant(static_cast<BYTE>(3)), "F = 3 "},
        {"integer", dbInteger, COleVariant(static_cast<short>(-2)), "F = -2 "},
        {"long", dbLong, COleVariant(7L), "F = 7 "},
        {"currency", dbCurrency, COleVariant(COleCurrency(12, 5000)), "F = 12.5"},
        {"single", dbSingle, COleVariant(2.5f), "F = 2.500000 "},
        {"single 0.1", dbSingle, COleVariant(0.1f), "F = 0.10000000149011612 "},
        {"double", dbDouble, COleVariant(1.25), "F = 1.2500000000 "},
        {"double, 17 digits", dbDouble, COleVariant(kTenDigitsShort), nullptr},
        {"date", dbDate, Date(1.5), "F = 1.500000 "},
        {"text", dbText, COleVariant(CString("O'Neil")), "F = 'O''Neil'"},
        {"text with blanks", dbText, COleVariant(CString(" a ")), "F = ' a '"},
    };
    // The short form is kept when it reads back as the same number: 2.5f becomes 2.500000. 0.1f
    // does not survive six decimals, since widened to double it is 0.10000000149011612, so 17
    // digits are written. COleCurrency(12, 5000) is 12 units and 5000 ten-thousandths, hence 12.5.
    // The quote in O'Neil is doubled to stay inside the SQL literal.
    for (const Case& c : cases) {
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* ds = TwoLines(engine, c.type, c.value);
        vedit::QueryLog log(engine);
        ASSERT_EQ(ds->Dissolve("F", FALSE), 1) << c.what;
        ASSERT_GE(log.Defs().size(), 2u) << c.what;
        const CString filter = log.Defs()[1].m_strFilter;
        if (c.condition) {
            EXPECT_EQ(filter, CString(c.condition)) << c.what;
        } else {
            // "%.10f" reads back as another number: 17 significant digits.
            CString exact;
            exact.Format("F = %.17g ", kTenDigitsShort);
            EXPECT_EQ(filter, exact) << c.what;
        }
        // The text alone does not prove the condition works. One surviving record shows that it
        // selected both members again.
        EXPECT_EQ(vedit::AllIDs(ds), IDs({1})) << c.what;
    }
}

TEST(DatasetVectorDissolve, NumbersAreWrittenInTheCLocale)
{
    // A process locale with a decimal comma does not change the texts.
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
    // newlocale returns null when the system lacks the locale. Without it the test could not
    // produce a decimal comma and would prove nothing.
    if (!comma)
        GTEST_SKIP() << "no de_DE locale on this machine";
    // uselocale switches the calling thread only and returns the locale to restore. Under the
    // German setting a plain "%f" would print 1,500000, and the comma would break the SQL
    // condition.
    locale_t old = uselocale(comma);
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = TwoLines(engine, dbDate, Date(1.5));
    vedit::QueryLog log(engine);
    // EXPECT is used rather than ASSERT because ASSERT returns from the test on failure, which
    // would leave the thread in the comma locale for the tests that follow.
    EXPECT_EQ(ds->Dissolve("F", FALSE), 1);
    // The old locale goes back in before freelocale, since freeing a locale that is still in use
    // is undefined. The checks that may return early come after both calls.
    uselocale(old);
    freelocale(comma);
    ASSERT_GE(log.Defs().size(), 2u);
    EXPECT_EQ(log.Defs()[1].m_strFilter, CString("F = 1.500000 "));
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1}));
}

// A field of any stored name groups its records by its values: double-byte
// names whose trail byte is an SQL character, and a name that reads as a
// condition (stored by another program), each stay one name in the group
// and member queries. Lines 1 and 2 share the value "a" and join; lines 3
// ("b") and 4 ("c") touch the chain but stay apart.
TEST(DatasetVectorDissolve, FieldsOfAnyStoredNameGroupTheirRecords)
{
    for (const tvtest::StoredName& n : tvtest::StoredNames()) {
        SCOPED_TRACE(n.what);
        tvtest::FileEngine engine;
        CDatasetVector* ds = engine->CreateDatasetVector("L", CElemDatasetInfo::Line, 0, CRect2D(0, 100, 100, 0));
        ASSERT_NE(ds, nullptr);
        // The records are filled under the name returned here. After PlantNames and Reopen the
        // test addresses the field by n.name instead.
        const CString field = engine.AddNamedField(ds, n, dbText, 20);
        const char* values[] = {"a", "a", "b", "c"};
        for (int i = 0; i < 4; ++i)
            ASSERT_GE(Add(ds, Line({{i + 0.0, 0}, {i + 1.0, 0}}), {{field, COleVariant(CString(values[i]))}}), 0);
        ASSERT_TRUE(engine.PlantNames());
        ASSERT_TRUE(engine.Reopen());
        // The dataset is fetched anew after the reopening, and the pointer from before it is not
        // used again.
        ds = engine.Dataset("L");
        ASSERT_NE(ds, nullptr);

        ASSERT_EQ(ds->Dissolve(n.name, FALSE), 1);
        EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 3, 4}));
        EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, 1).get()).size(), 3u);
        // Records were added in the order of the values array with IDs from 1, so values[id - 1]
        // is the text that a survivor must still hold.
        for (long id : {1L, 3L, 4L})
            EXPECT_EQ(vedit::TextOf(vedit::ValueOf(ds, id, n.name)), CString(values[id - 1])) << id;
    }
}

TEST(DatasetVectorDissolve, UnsupportedGroupTypesEndTheCall)
{
    for (short type : {dbBoolean, dbMemo}) {
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        // A true VARIANT_BOOL is -1, not 1, so the value is built from a short with the type given
        // explicitly.
        CDatasetVector* ds = TwoLines(engine, type, type == dbBoolean ? COleVariant(short(-1), VT_BOOL)
                                                                      : COleVariant(CString("m")));
        tvtest::ErrorCapture errors;
        vedit::QueryLog log(engine);
        EXPECT_EQ(ds->Dissolve("F", FALSE), 0) << type;
        EXPECT_EQ(errors.Count(), 0);
        // Just the group query reaches the engine. A group is found, but its type has no
        // condition, so the call returns 0 without an error record, before a member query is sent
        // and before a line changes.
        EXPECT_EQ(log.Defs().size(), 1u);
        EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 2}));
        EXPECT_EQ(ds->GetRecordsetCount(), 0);
    }
}

TEST(DatasetVectorDissolve, ArgumentFailures)
{
    TestEngine engine;
    {
        tvtest::ErrorCapture errors;
        tvtest::ProgressRecorder progress;
        // Grouping by the record ID succeeds at once, because IDs are unique and nothing can share
        // one. The name matches regardless of case, and no progress is shown although it was asked
        // for.
        EXPECT_EQ(engine.lines->Dissolve("tvid", TRUE), 1);
        EXPECT_EQ(errors.Count(), 0);
        EXPECT_TRUE(progress.Events().empty());
    }
    {
        tvtest::ErrorCapture errors;
        EXPECT_EQ(engine.points->Dissolve("Name", FALSE), 0);
        EXPECT_TRUE(errors.Has(13169));
    }
    {
        tvtest::ErrorCapture errors;
        // Regions are accepted by Dissolve but refused by Concatenate, with the same code that
        // Dissolve gives for points.
        EXPECT_EQ(engine.regions->Concatenate("Name", FALSE), 0);
        EXPECT_TRUE(errors.Has(13169));
    }
    {
        tvtest::ErrorCapture errors;
        EXPECT_EQ(engine.lines->Dissolve("Missing", FALSE), 0);
        EXPECT_TRUE(errors.Has(13140));
    }
    {
        // The group query fails.
        engine.FailOperation("Query", 1);
        EXPECT_EQ(engine.lines->Dissolve("Name", FALSE), 0);
        engine.ClearFailures();
    }
    // No group holds more than one record.
    EXPECT_EQ(engine.lines->Dissolve("Name", FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(engine.lines), IDs({1, 2, 3}));
    // A read-only data source.
    engine->SetOpenOptions(1);
    EXPECT_EQ(engine.lines->Dissolve("Name", FALSE), 0);
}

TEST(DatasetVectorDissolve, ConcatenateWithTvIDAnswersZero)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "E", CElemDatasetInfo::Tabular);
    CTvEventProperty prop;
    prop.m_nEventType = 2;
    prop.m_strFromMeasureField = "M1";
    prop.m_strToMeasureField = "M2";
    ds->AddEvent(prop);
    // Dissolve answers 1 for the ID field, while Concatenate answers 0. The table has a range
    // event, so this 0 is not for want of one.
    EXPECT_EQ(ds->Concatenate("TVID", FALSE), 0);
}

TEST(DatasetVectorDissolve, NullValuesFormNoGroupAndProgressRounds)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
    Field(ds, "F", dbLong);
    // Lines without a value (COUNT leaves them out of every group), and
    // the groups 1 and 2; each of two lines.
    for (int g = 0; g < 3; ++g) {
        // Group 0 gets an empty variant, while groups 1 and 2 get their number. The y offset of 10
        // keeps lines of different groups from touching.
        COleVariant v = g == 0 ? COleVariant() : COleVariant(static_cast<long>(g));
        Add(ds, Line({{0, 10.0 * g}, {1, 10.0 * g}}), {{"F", v}});
        Add(ds, Line({{1, 10.0 * g}, {2, 10.0 * g}}), {{"F", v}});
    }
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(ds->Dissolve("F", TRUE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 2, 3, 5}));
    // Two groups make steps of 100 / 2 = 50 after the starting 0. The lines without a value do not
    // count as a group, or the steps would be thirds.
    EXPECT_EQ(progress.Positions(), std::vector<int>({0, 50, 100}));
    ASSERT_FALSE(progress.Messages().empty());
    EXPECT_EQ(progress.Messages()[0], CString("正在合并字段值相同的邻接对象.."));
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------
TEST(DatasetVectorDissolve, LinesJoinEndToEnd)
{
    struct Case {
        const char* what;
        Pts first, second;
    } cases[] = {
        {"in order", {{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}},
        {"first reversed", {{1, 0}, {0, 0}}, {{1, 0}, {2, 0}}},
    };
    for (const Case& c : cases) {
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
        Field(ds, "F", dbLong);
        const long first = Add(ds, Line(c.first), {{"F", COleVariant(1L)}});
        Add(ds, Line(c.second), {{"F", COleVariant(1L)}});
        ASSERT_EQ(ds->Dissolve("F", FALSE), 1) << c.what;
        EXPECT_EQ(vedit::AllIDs(ds), IDs({first})) << c.what;
        // In the second case both lines start at (1,0). The first is turned round so that its
        // start becomes the joint, and the result therefore begins at (0,0) in both cases.
        EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, first).get()), Pts({{0, 0}, {1, 0}, {2, 0}})) << c.what;
        EXPECT_EQ(ds->GetRecordsetCount(), 0);
    }
}

TEST(DatasetVectorDissolve, LinesAtABranchOrWithPartsStayApart)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
    Field(ds, "F", dbLong);
    // Three lines meeting in (1,0).
    Add(ds, Line({{0, 0}, {1, 0}}), {{"F", COleVariant(1L)}});
    Add(ds, Line({{1, 0}, {2, 0}}), {{"F", COleVariant(1L)}});
    Add(ds, Line({{1, 0}, {1, 1}}), {{"F", COleVariant(1L)}});
    // A two-part line that meets a line of its group.
    auto* parts = new CGeoLine;
    // The counts split these four points into (10,0)-(11,0) and (20,0)-(21,0). The touch at (11,0)
    // is the end of the first part, not the last point of the whole line.
    const CPoint2D pp[] = {{10, 0}, {11, 0}, {20, 0}, {21, 0}};
    const long counts[] = {2, 2};
    parts->MakePolyPolyline(pp, counts, 2);
    Add(ds, parts, {{"F", COleVariant(2L)}});
    Add(ds, Line({{11, 0}, {12, 0}}), {{"F", COleVariant(2L)}});
    ASSERT_EQ(ds->Dissolve("F", FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 2, 3, 4, 5}));
}

TEST(DatasetVectorDissolve, EndsWithinTheToleranceMeetAtTheFirstLinesEnd)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
    Field(ds, "F", dbLong);
    ds->SetToleranceFuzzy(0.01);
    Add(ds, Line({{0, 0}, {1, 0}}), {{"F", COleVariant(1L)}});
    Add(ds, Line({{1.005, 0}, {2, 0}}), {{"F", COleVariant(1L)}});
    // Apart by more than the tolerance.
    Add(ds, Line({{2.5, 0}, {3, 0}}), {{"F", COleVariant(1L)}});
    ASSERT_EQ(ds->Dissolve("F", FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 3}));
    EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, 1).get()), Pts({{0, 0}, {1, 0}, {2, 0}}));
}

TEST(DatasetVectorDissolve, RefusedSurvivorWriteKeepsBothLines)
{
    // Each of these operations is needed to store the joined line in the survivor. If one is
    // refused, the other line must not be deleted, or its stretch would be lost. The call still
    // returns 1, so the result does not reveal a skipped pair.
    for (const char* op : {"Update", "Edit", "SetGeometry", "SeekID"}) {
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* ds = TwoLines(engine, dbLong, COleVariant(1L));
        engine.FailOperation(op, -1);
        EXPECT_EQ(ds->Dissolve("F", FALSE), 1) << op;
        engine.ClearFailures();
        EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 2})) << op;
        EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, 1).get()), Pts({{0, 0}, {1, 0}})) << op;
        EXPECT_EQ(ds->GetRecordsetCount(), 0);
    }
}

namespace {

// The pairwise passes of the line merge, written out plainly: the reference
// that the indexed walk must follow.
struct RefLine {
    long id;
    Pts pts;
    // Lines with more than one part take no part in a join, but their ends still count when a
    // junction is tested for crowding.
    int parts;
};

// Joins lines in list order, which stands for record order: the earlier line of a pair absorbs the
// later one and keeps its ID and slot. Passes repeat until one brings no join. The order of
// comparisons decides which IDs survive and which way the points run, so changing a loop changes
// the expected result.
void ReferenceLineMerge(std::vector<RefLine>& list, double tol)
{
    auto meet = [tol](const CPoint2D& a, const CPoint2D& b) {
        // Equality is tested first because the distance test is strict: with a tolerance of 0,
        // identical points would otherwise not meet.
        return a == b || std::hypot(a.x - b.x, a.y - b.y) < tol;
    };
    bool changed = true;
    while (changed && list.size() >= 2) {
        changed = false;
        for (size_t i = 1; i < list.size(); ++i) {
            // After an erase the next line slides into slot p and the increment steps over it. It
            // is not lost, because changed is set and another pass follows.
            for (size_t p = i; p < list.size(); ++p) {
                RefLine& c = list[i - 1];
                RefLine& w = list[p];
                // The ends are copied by value, since c.pts is replaced and w is erased further
                // down.
                const CPoint2D cf = c.pts.front(), cl = c.pts.back(), wf = w.pts.front(), wl = w.pts.back();
                CPoint2D junction;
                // The start of the earlier line is preferred as the junction. If A-B and B-A close
                // a ring, the junction tested for crowding is A, while the joining below looks at
                // the end of the first line and connects them at B.
                if (meet(cf, wf) || meet(cf, wl))
                    junction = cf;
                else if (meet(cl, wf) || meet(cl, wl))
                    junction = cl;
                else
                    continue;
                // A third line ending at the junction would leave open which two belong together,
                // so the pair is skipped. The two lines of the pair are left out of the count.
                bool crowded = false;
                for (size_t k = 0; k < list.size(); ++k)
                    if (k != i - 1 && k != p && (meet(list[k].pts.front(), junction) || meet(list[k].pts.back(), junction)))
                        crowded = true;
                if (crowded || c.parts != 1 || w.parts != 1)
                    continue;
                Pts cp = c.pts, wp = w.pts, out;
                // Four cases orient the pair so that the joint lies in the middle, and the second
                // line gives up its joint point. For c = (0,0),(1,0) and w = (2,0),(1,0) the ends
                // meet: rbegin() + 1 starts at (2,0), which gives (0,0),(1,0),(2,0).
                if (meet(cl, wf)) {
                    out = cp;
                    out.insert(out.end(), wp.begin() + 1, wp.end());
                } else if (meet(cl, wl)) {
                    out = cp;
                    out.insert(out.end(), wp.rbegin() + 1, wp.rend());
                } else if (meet(cf, wf)) {
                    // The first line starts at the joint, so its points are reversed to make the
                    // joint its last point.
                    out.assign(cp.rbegin(), cp.rend());
                    out.insert(out.end(), wp.begin() + 1, wp.end());
                } else {
                    out.assign(cp.rbegin(), cp.rend());
                    out.insert(out.end(), wp.rbegin() + 1, wp.rend());
                }
                c.pts = out;
                // p is greater than i - 1, so the erase leaves the slot of the surviving line in
                // place. The reference w is dead from here on.
                list.erase(list.begin() + static_cast<long>(p));
                changed = true;
            }
        }
    }
}

}  // namespace

// Random networks of segments on a small lattice (chains, branches, rings,
// both directions, any order) against the plain pairwise passes.
TEST(DatasetVectorDissolve, LineMergeFollowsThePairwisePasses)
{
    // The C++ standard fixes the sequence of mt19937 for a seed, and the values are taken by plain
    // remainders, so a failing round can be repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 40; ++round) {
        // Segments between neighbouring lattice points, some twice.
        std::vector<RefLine> ref;
        const int n = 5 + static_cast<int>(rng() % 30);
        for (int k = 0; k < n; ++k) {
            const int x = static_cast<int>(rng() % 5), y = static_cast<int>(rng() % 5);
            const bool horizontal = rng() % 2 == 0;
            Pts pts = {{double(x), double(y)}, {double(x + (horizontal ? 1 : 0)), double(y + (horizontal ? 0 : 1))}};
            if (rng() % 2)
                std::swap(pts[0], pts[1]);
            // The extra point lies off the lattice, for instance (2,1) is followed by (2.5,1.25).
            // That end stays free unless another bent line leaves the same lattice point, and the
            // lattice point becomes an inner vertex where no join is possible.
            if (rng() % 4 == 0)  // a bent line of three points
                pts.push_back({pts[1].x + 0.5, pts[1].y + 0.25});
            ref.push_back({k + 1, pts, 1});
        }
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
        Field(ds, "F", dbLong);
        // The tolerance is tiny against the lattice spacing of 1, so only ends at the same place
        // meet. The reference below gets the same value.
        ds->SetToleranceFuzzy(1e-6);
        for (const RefLine& r : ref)
            ASSERT_EQ(Add(ds, Line(r.pts), {{"F", COleVariant(1L)}}), r.id);
        // The reference list shrinks in place, so the records must be stored before this call.
        // Erasing keeps the order, and the remaining IDs are still ascending for the comparison.
        ReferenceLineMerge(ref, 1e-6);
        ASSERT_EQ(ds->Dissolve("F", FALSE), 1);
        IDs expected;
        for (const RefLine& r : ref)
            expected.push_back(r.id);
        ASSERT_EQ(vedit::AllIDs(ds), expected) << "round " << round;
        for (const RefLine& r : ref)
            EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, r.id).get()), r.pts) << "round " << round << " id " << r.id;
    }
}

// ---------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------
TEST(DatasetVectorDissolve, RegionsSharingAnEdgeAreUnited)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "R", CElemDatasetInfo::Region, CRect2D(0, 10, 20, 0));
    Field(ds, "F", dbText);
    const COleVariant a(CString("a")), b(CString("b")), c(CString("c"));
    Add(ds, tvtest::MakeRect(0, 0, 1, 1), {{"F", a}});
    Add(ds, tvtest::MakeRect(1, 0, 2, 1), {{"F", a}});  // shares an edge with 1
    Add(ds, tvtest::MakeRect(5, 5, 6, 6), {{"F", b}});
    Add(ds, tvtest::MakeRect(7, 5, 8, 6), {{"F", b}});  // apart from 3
    Add(ds, tvtest::MakeRect(0, 8, 1, 9), {{"F", c}});
    Add(ds, tvtest::MakeRect(1, 9, 2, 10), {{"F", c}});  // meets 5 at a corner only
    ASSERT_EQ(ds->Dissolve("F", FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 3, 4, 5, 6}));
    EXPECT_NEAR(AreaOf(ds, 1), 2.0, 1e-12);
    // The rectangle is given as left, top, right, bottom: x from 0 to 2 and y from 0 to 1, the two
    // unit squares side by side.
    EXPECT_EQ(vedit::GeometryOf(ds, 1)->GetBounds(), CRect2D(0, 1, 2, 0));
    EXPECT_NEAR(AreaOf(ds, 3), 1.0, 1e-12);
}

// Blocks of squares in a grid, each block a group read in shuffled order:
// each block ends as its first square read, holding the whole block.
TEST(DatasetVectorDissolve, BlocksOfSquaresEndAsTheirFirstRecord)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "R", CElemDatasetInfo::Region, CRect2D(0, 6, 6, 0));
    Field(ds, "G", dbLong);
    std::vector<std::pair<int, int>> cells;
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 6; ++y)
            cells.emplace_back(x, y);
    // The order that std::shuffle produces may differ between standard libraries, so the surviving
    // IDs are collected while adding rather than written down as constants.
    std::mt19937 rng(7);
    std::shuffle(cells.begin(), cells.end(), rng);
    std::map<long, long> firstOfGroup;
    for (const auto& c : cells) {
        // Integer division cuts the 6 by 6 grid into four blocks of 3 by 3. Cell (4,1) gives 1 * 2
        // + 0 = 2, and the groups run from 0 to 3.
        const long g = (c.first / 3) * 2 + c.second / 3;
        const long id = Add(ds, tvtest::MakeRect(c.first, c.second, c.first + 1, c.second + 1), {{"G", COleVariant(g)}});
        // emplace leaves an existing entry alone, so the map keeps the ID of the first square
        // added to each group.
        firstOfGroup.emplace(g, id);
    }
    ASSERT_EQ(ds->Dissolve("G", FALSE), 1);
    IDs expected;
    for (const auto& f : firstOfGroup)
        expected.push_back(f.second);
    // The map is ordered by group number, not by ID, so the IDs need sorting before the
    // comparison.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vedit::AllIDs(ds), expected);
    for (long id : expected) {
        auto g = vedit::GeometryOf(ds, id);
        ASSERT_TRUE(g);
        EXPECT_NEAR(g->GetArea(), 9.0, 1e-9);
        // The area alone would also fit nine loose squares. A single part shows that the inner
        // edges are gone and no hole is left.
        EXPECT_EQ(static_cast<CGeoRegion*>(g.get())->GetSubCount(), 1);
    }
}

// Overlapping regions are merged pair by pair on the growing geometries.
TEST(DatasetVectorDissolve, OverlappingRegionsAreUnitedPairByPair)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "R", CElemDatasetInfo::Region, CRect2D(0, 10, 10, 0));
    Field(ds, "F", dbLong);
    Add(ds, tvtest::MakeRect(0, 0, 2, 1), {{"F", COleVariant(1L)}});
    Add(ds, tvtest::MakeRect(1, 0, 3, 1), {{"F", COleVariant(1L)}});  // overlaps 1, shares edge stretches
    Add(ds, tvtest::MakeRect(3, 0, 4, 1), {{"F", COleVariant(1L)}});  // shares an edge with 2 only
    ASSERT_EQ(ds->Dissolve("F", FALSE), 1);
    // Regions 1 and 2 unite to x from 0 to 3. Region 3 does not touch region 1 as stored, and
    // reaches it only through this grown shape, which brings the area to 4.
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1}));
    EXPECT_NEAR(AreaOf(ds, 1), 4.0, 1e-12);
}

// A union that closes a hole smaller than every part before the merge loses
// the hole.
TEST(DatasetVectorDissolve, SliverPartsOfAUnionAreRemoved)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "R", CElemDatasetInfo::Region, CRect2D(0, 4, 3, 0));
    Field(ds, "F", dbLong);
    // A U open to the top (area 7) and a bar closing it (area 3): the union
    // holds a hole of area 2 < 3.
    Add(ds, Ring({{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}), {{"F", COleVariant(1L)}});
    Add(ds, tvtest::MakeRect(0, 3, 3, 4), {{"F", COleVariant(1L)}});
    ASSERT_EQ(ds->Dissolve("F", FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1}));
    auto g = vedit::GeometryOf(ds, 1);
    ASSERT_TRUE(g);
    EXPECT_EQ(static_cast<CGeoRegion*>(g.get())->GetSubCount(), 1);
    // The parts cover 7 + 3 = 10, and the dropped hole of 2 is filled, which makes 12. Had the
    // hole been kept, there would be two parts and an area of 10.
    EXPECT_NEAR(g->GetArea(), 12.0, 1e-12);
}

TEST(DatasetVectorDissolve, RefusedRegionWriteKeepsBothRegions)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "R", CElemDatasetInfo::Region, CRect2D(0, 1, 2, 0));
    Field(ds, "F", dbLong);
    Add(ds, tvtest::MakeRect(0, 0, 1, 1), {{"F", COleVariant(1L)}});
    Add(ds, tvtest::MakeRect(1, 0, 2, 1), {{"F", COleVariant(1L)}});
    engine.FailOperation("Update", 1);
    EXPECT_EQ(ds->Dissolve("F", FALSE), 1);
    engine.ClearFailures();
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 2}));
    // Region 1 still has its old shape and region 2 still exists, so the group keeps two members
    // and the next call can find it again.
    EXPECT_NEAR(AreaOf(ds, 1), 1.0, 1e-12);
    // A later call merges them.
    EXPECT_EQ(ds->Dissolve("F", FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1}));
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
namespace {

CDatasetVector* EventTable(TestEngine& engine, int type)
{
    CDatasetVector* ds = Make(engine, "E", CElemDatasetInfo::Tabular);
    Field(ds, "Route", dbLong);
    CTvEventProperty prop;
    // Type 1 describes a point event with one measure field, and the other branch a range with a
    // from and a to field. The event names the fields by which Dissolve compares records, so they
    // are created under the same names.
    prop.m_nEventType = type;
    if (type == 1) {
        Field(ds, "M", dbDouble);
        prop.m_strMeasureField = "M";
    } else {
        Field(ds, "M1", dbDouble);
        Field(ds, "M2", dbDouble);
        prop.m_strFromMeasureField = "M1";
        prop.m_strToMeasureField = "M2";
    }
    ds->AddEvent(prop);
    return ds;
}

long AddRange(CDatasetVector* ds, long route, double from, double to)
{
    // Event records carry no geometry. Their position is the route together with the measures.
    return Add(ds, nullptr, {{"Route", COleVariant(route)}, {"M1", COleVariant(from)}, {"M2", COleVariant(to)}});
}

}  // namespace

TEST(DatasetVectorDissolve, PointEventsOfOneMeasureCollapse)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = EventTable(engine, 1);
    for (double m : {10.0, 10.0, 20.0, 10.0 + 1e-11, 10.0})
        Add(ds, nullptr, {{"Route", COleVariant(1L)}, {"M", COleVariant(m)}});
    vedit::QueryLog log(engine);
    ASSERT_EQ(ds->Dissolve("Route", FALSE), 1);
    // Records 2, 4 and 5 fall together with record 1. Record 4 differs by 1e-11, which a double
    // can hold at this size, so the measures are compared with a tolerance and not for exact
    // equality.
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 3}));
    ASSERT_GE(log.Defs().size(), 2u);
    EXPECT_EQ(log.Defs()[1].m_lOptions, 2);
}

TEST(DatasetVectorDissolve, LineEventRangesMerge)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = EventTable(engine, 2);
    AddRange(ds, 1, 0, 10);
    AddRange(ds, 1, 30, 40);  // reaches the range only through the next two
    AddRange(ds, 1, 20, 30);
    AddRange(ds, 1, 10, 20);
    AddRange(ds, 1, 50, 60);  // apart
    AddRange(ds, 2, 5, 8);
    AddRange(ds, 2, 6, 9);    // overlaps
    ASSERT_EQ(ds->Dissolve("Route", FALSE), 1);
    // Record 4 extends 0-10 to 20, record 3 to 30 and record 2 to 40, against the order in which
    // they are stored, so one pass in record order would not be enough. The gap from 40 to 50
    // keeps record 5 apart, and route 2 unites 5-8 and 6-9 to 5-9.
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 5, 6}));
    EXPECT_EQ(vedit::DoubleOf(vedit::ValueOf(ds, 1, "M1")), 0.0);
    EXPECT_EQ(vedit::DoubleOf(vedit::ValueOf(ds, 1, "M2")), 40.0);
    EXPECT_EQ(vedit::DoubleOf(vedit::ValueOf(ds, 6, "M1")), 5.0);
    EXPECT_EQ(vedit::DoubleOf(vedit::ValueOf(ds, 6, "M2")), 9.0);
}

TEST(DatasetVectorDissolve, ConcatenateJoinsContinuingRangesOnly)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = EventTable(engine, 2);
    AddRange(ds, 1, 0, 10);
    AddRange(ds, 1, 20, 30);
    AddRange(ds, 1, 10, 20);
    AddRange(ds, 1, 5, 8);  // overlaps: not a continuation
    vedit::QueryLog log(engine);
    ASSERT_EQ(ds->Concatenate("Route", FALSE), 1);
    // Record 3 extends 0-10 to 20, and then record 2 extends it to 30. Record 4 lies inside the
    // range, and Concatenate leaves it alone, whereas Dissolve also merges overlapping ranges.
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 4}));
    EXPECT_EQ(vedit::DoubleOf(vedit::ValueOf(ds, 1, "M2")), 30.0);
    ASSERT_GE(log.Defs().size(), 2u);
    // Concatenate sends its group query with cursor type 2, while Dissolve uses 3 for it in
    // GroupQueryTexts.
    EXPECT_EQ(log.Defs()[0].m_nCursorType, 2);
    EXPECT_EQ(log.Defs()[1].m_lOptions, 2);
}

TEST(DatasetVectorDissolve, RefusedRangeWriteDeletesNothing)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = EventTable(engine, 2);
    AddRange(ds, 1, 0, 10);
    AddRange(ds, 1, 10, 20);
    engine.FailOperation("Update", 1);
    EXPECT_EQ(ds->Concatenate("Route", FALSE), 1);
    engine.ClearFailures();
    // The second range may be deleted only once the first one has been stored with its new end.
    // Otherwise 10-20 would vanish from the route. The call reports 1 all the same.
    EXPECT_EQ(vedit::AllIDs(ds), IDs({1, 2}));
    EXPECT_EQ(vedit::DoubleOf(vedit::ValueOf(ds, 1, "M2")), 10.0);
}
