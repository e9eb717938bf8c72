// The measured lines of a route: points at positions, the route's own
// geometry read from its dataset, and measured lines joined from line
// records.
#include "network/GeoRoute.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestEngine.h"
#include "support/TvTestNetwork.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using tvtest::SqlTrace;
using tvtest::TestEngine;

namespace {

using Part = std::vector<CPoint2D>;

// Checks how CGeoRoute finds a point at a position on a line and how it builds measured lines,
// either from sections over a dataset or straight from a recordset of lines. Lists of vertices
// become geometries stored in a test engine's dataset, a route builds a CGeoLineM from them, and
// the result is turned into text and a list of measures for comparison. Records are numbered from
// 1 in the order they are added, so a line ID in a section is mostly a position in the test's own
// list. Statement traces and forced failures show when the cached line is read again.
class RouteProbe : public CGeoRoute {
public:
    using CGeoRoute::CGeoRoute;
    using CGeoRoute::GetXYAtPos;
    // Reads the stored line without starting a build, so a test can see what a failed build left
    // in it.
    const CGeoLineM& Cached() const { return m_LineM; }
};

// The vertices of all parts go end to end into one array, and the counts say where each part
// stops: two parts of two vertices give four vertices with counts 2 and 2. PartsOf takes this
// apart again.
CGeoLine MakeParts(const std::vector<Part>& parts)
{
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    for (const Part& p : parts) {
        pts.insert(pts.end(), p.begin(), p.end());
        counts.push_back(static_cast<long>(p.size()));
    }
    CGeoLine line;
    line.MakePolyPolyline(pts.data(), counts.data(), static_cast<long>(counts.size()));
    return line;
}

// Null when the dataset can't be created; otherwise it comes back opened, ready for a query.
CDatasetVector* MakeDataset(TestEngine& engine, const char* name, CElemDatasetInfo::Type type)
{
    CDatasetVector* ds = engine->CreateDatasetVector(name, type, 0, CRect2D(0, 2000, 2000, 0));
    if (ds)
        ds->Open();
    return ds;
}

// Appends the lines in order (TvIDs 1, 2, ...), each with its "Len" value
// when the dataset has that field.
void AddLines(CDatasetVector* ds, const std::vector<std::vector<Part>>& lines, const std::vector<double>& lens = {})
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    // A failed ASSERT returns from this helper only, which is why it must return void; the calling
    // test runs on.
    ASSERT_NE(rs, nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
        CGeoLine line = MakeParts(lines[i]);
        CGeoLineM measured;
        std::vector<CPoint3D> pts;
        for (long j = 0; j < line.GetPointCount(); ++j)
            pts.emplace_back(line.GetPoints()[j]);
        measured.MakePolyPolyline(pts.data(), line.GetPolyCounts(), line.GetSubCount());
        // A LineM dataset is given the measured geometry, other types the plain line. The cast
        // gives both branches of the conditional a common pointer type.
        CElemGeometry* geo = ds->GetType() == CElemDatasetInfo::LineM ? static_cast<CElemGeometry*>(&measured) : &line;
        ASSERT_GE(rs->AddNew(geo, 0), 0);
        // The list of lengths may be shorter than the lines or empty. Without a value the field is
        // not touched, so datasets that have no "Len" can be filled here too.
        if (i < lens.size())
            rs->SetFieldValue("Len", COleVariant(lens[i]));
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
}

// Positions are percentages of the line's length, counted from its first vertex. A start greater
// than the end runs against the line: Section(5, 60, 20) on the line from (0,0) to (100,0) gives
// 60,0 to 20,0.
CGeoSection Section(long line, double from, double to)
{
    CGeoSection s;
    s.m_nLineID = line;
    s.m_nRouteID = 1;
    s.m_dFromPos = from;
    s.m_dToPos = to;
    return s;
}

// Splits the flat vertex array by the part counts and drops the measures, which MeasuresOf reads.
std::vector<Part> PartsOf(const CGeoLineM& line)
{
    std::vector<Part> parts;
    const CPoint3D* p = line.GetPoints();
    const long* counts = line.GetPolyCounts();
    long start = 0;
    for (long k = 0; k < line.GetSubCount(); ++k) {
        Part part;
        for (long j = 0; j < counts[k]; ++j)
            part.push_back(p[start + j].ToPoint2D());
        parts.push_back(part);
        // Moves to the first vertex of the next part; with counts 2 and 2 the second part starts
        // at index 2.
        start += counts[k];
    }
    return parts;
}

// A vertex keeps its measure in z. The list runs on across part breaks, so where a gap adds no
// measure the value shows twice, as in 0, 10, 10, 20.
std::vector<double> MeasuresOf(const CGeoLineM& line)
{
    std::vector<double> m;
    for (long i = 0; i < line.GetPointCount(); ++i)
        m.push_back(line.GetPoints()[i].z);
    return m;
}

// One pair of brackets per part makes a joint and a gap look different: "[0,0 10,0 20,0]" against
// "[0,0 10,0][20,0 30,0]". The casts cut off decimals, so expected coordinates have to be whole
// numbers. A line without parts gives "".
std::string Text(const std::vector<Part>& parts)
{
    std::string s;
    for (const Part& p : parts) {
        s += "[";
        for (size_t i = 0; i < p.size(); ++i)
            s += (i ? " " : "") + std::to_string(static_cast<int>(p[i].x)) + "," +
                 std::to_string(static_cast<int>(p[i].y));
        s += "]";
    }
    return s;
}

// Statements that read geometries.
int GeometryReads(const SqlTrace& trace)
{
    // A statement counts once, however many rows it fetches. Callers start their trace after the
    // dataset is filled, so storing the lines does not add to the count.
    int n = 0;
    for (const std::string& s : trace.Statements())
        if (s.find("tv$geo") != std::string::npos)
            ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Points at positions
// ---------------------------------------------------------------------------
TEST(GeoRouteLine, PointAtPosition)
{
    // Needs neither dataset nor sections, since GetXYAtPos works on the line it is handed.
    RouteProbe route;
    // Length 100: 60 along x, then 40 up.
    CGeoLine bent = MakeParts({{CPoint2D(0, 0), CPoint2D(60, 0), CPoint2D(60, 40)}});
    // Two parts that do not touch, 10 long each.
    CGeoLine split = MakeParts({{CPoint2D(0, 0), CPoint2D(10, 0)}, {CPoint2D(20, 0), CPoint2D(30, 0)}});
    struct Case {
        CGeoLine* line;
        double pos;
        CPoint2D point;
        long index;  // 77: left untouched
    };
    // Positions are percentages of the length summed over the parts, gaps left out. The split line
    // is 20 long, so 75 % is 15: 10 use up the first part and 5 lead from (20,0) to (25,0). The
    // index names the vertex that starts the segment, counted across parts, here 2. A position on
    // an inner vertex belongs to the segment after it (60 % of the bent line gives 1), the end of
    // the line to the last segment.
    const std::vector<Case> cases{
        {&bent, 0.0, CPoint2D(0, 0), 0},          {&bent, 100.0, CPoint2D(60, 40), 1},
        {&bent, 100.5, CPoint2D(-9999, -9999), 77}, {&bent, -0.5, CPoint2D(-9999, -9999), 77},
        {&bent, 30.0, CPoint2D(30, 0), 0},        {&bent, 60.0, CPoint2D(60, 0), 1},
        {&bent, 80.0, CPoint2D(60, 20), 1},       {&split, 75.0, CPoint2D(25, 0), 2},
        {&split, 25.0, CPoint2D(5, 0), 0},        {&split, 100.0, CPoint2D(30, 0), 2},
        {nullptr, 50.0, CPoint2D(-9999, -9999), 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        // Set again for each case, so that an index left by the case before can't pass for a
        // result.
        long index = 77;
        const CPoint2D p = route.GetXYAtPos(c.line, c.pos, &index);
        EXPECT_NEAR(p.x, c.point.x, 1e-9);
        EXPECT_NEAR(p.y, c.point.y, 1e-9);
        EXPECT_EQ(index, c.index);
    }
}

// ---------------------------------------------------------------------------
// The route's own geometry
// ---------------------------------------------------------------------------
class RouteGeometry : public ::testing::Test {
protected:
    // Each test gets a new fixture object and with it a new engine, so dataset names and record
    // IDs start afresh.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};

    CDatasetVector* Lines(const std::vector<std::vector<Part>>& lines)
    {
        CDatasetVector* ds = MakeDataset(engine, "Lines", CElemDatasetInfo::Line);
        AddLines(ds, lines);
        return ds;
    }

    // The route's line over the dataset; "" and 0 when it fails.
    std::string Build(CDatasetVector* ds, const std::vector<CGeoSection>& sections, int* pResult = nullptr)
    {
        // A new route for each call keeps a cached line from reaching the next case.
        CGeoRoute route(ds);
        // The loop variable is a copy, so the const list stays as it is whatever Add does to its
        // argument.
        for (CGeoSection s : sections)
            route.Add(s);
        CGeoLineM line;
        const int r = route.GetGeoLineM(line, "", 0.0, CGeoRoute::rcpRecordOrder, 0, 0, nullptr, 0.0);
        if (pResult)
            *pResult = r;
        // Lines built from sections in this call carry no measures: every vertex holds -9999.
        // After a failed build the line has no vertices, so nothing is compared here and the text
        // is "".
        for (double m : MeasuresOf(line))
            EXPECT_EQ(m, -9999.0);
        return Text(PartsOf(line));
    }
};

TEST_F(RouteGeometry, PiecesOfOneLine)
{
    // Line 5 runs straight over 100 units.
    const Part straight{CPoint2D(0, 0), CPoint2D(100, 0)};
    CDatasetVector* ds = Lines({{{CPoint2D(0, 5), CPoint2D(1, 5)}},
                                {{CPoint2D(0, 6), CPoint2D(1, 6)}},
                                {{CPoint2D(0, 7), CPoint2D(1, 7)}},
                                {{CPoint2D(0, 8), CPoint2D(1, 8)}},
                                {straight},
                                {{CPoint2D(0, 0), CPoint2D(10, 0)}, {CPoint2D(20, 0), CPoint2D(30, 0)}},
                                {{CPoint2D(0, 0), CPoint2D(10, 0)}, {CPoint2D(10, 0), CPoint2D(20, 0)}}});
    ASSERT_NE(ds, nullptr);
    struct Case {
        const char* name;
        std::vector<CGeoSection> sections;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"one partial section", {Section(5, 20, 60)}, "[20,0 60,0]"},
        {"touching sections merge", {Section(5, 0, 40), Section(5, 40, 100)}, "[0,0 100,0]"},
        {"separate sections both give pieces", {Section(5, 0, 40), Section(5, 50, 100)}, "[0,0 40,0][50,0 100,0]"},
        {"a section against the line", {Section(5, 60, 20)}, "[60,0 20,0]"},
        {"a whole line against itself", {Section(5, 100, 0)}, "[100,0 0,0]"},
        {"a piece spanning parts that do not touch", {Section(6, 25, 75)}, "[5,0 10,0][20,0 25,0]"},
        {"a piece spanning parts that touch", {Section(7, 25, 75)}, "[5,0 10,0 15,0]"},
        {"a whole line of two parts", {Section(6, 0, 100)}, "[0,0 10,0][20,0 30,0]"},
        {"a line missing from the dataset is passed over", {Section(5, 0, 50), Section(99, 0, 100)}, "[0,0 50,0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        EXPECT_EQ(Build(ds, c.sections, &result), c.expected);
        EXPECT_EQ(result, 1);
    }
    // Starts at 1, so the 0 must come from the call. A missing line is passed over only while
    // another section still gives a piece; when nothing is left, the build fails.
    int result = 1;
    EXPECT_EQ(Build(ds, {Section(99, 0, 100)}, &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(RouteGeometry, PiecesJoinInRouteOrder)
{
    // A (0,0)-(10,0), B (10,0)-(20,0), C (20,0)-(30,0), stored in several
    // orders and directions; the route runs A, B, C.
    const Part a{CPoint2D(0, 0), CPoint2D(10, 0)};
    const Part b{CPoint2D(10, 0), CPoint2D(20, 0)};
    const Part c{CPoint2D(20, 0), CPoint2D(30, 0)};
    // The same stretches with their vertices swapped. A section from 0 to 100 then runs against
    // the route, and the piece has to be turned to join its neighbour.
    const Part aBack{CPoint2D(10, 0), CPoint2D(0, 0)};
    const Part bBack{CPoint2D(20, 0), CPoint2D(10, 0)};
    const Part cBack{CPoint2D(30, 0), CPoint2D(20, 0)};
    struct Case {
        const char* name;
        std::vector<Part> stored;  // TvIDs 1, 2, 3
        std::vector<long> route;   // line IDs in route order
        std::string expected;
    };
    // The stored list sets the record IDs and the route list picks them: with b, a, c stored, the
    // route 2, 1, 3 is again a, b, c. In the last case both lines start at (0,0), so the first one
    // is turned to end there, which gives 10,0 then 0,0 then 0,10.
    const std::vector<Case> cases{
        {"stored in route order", {a, b, c}, {1, 2, 3}, "[0,0 10,0 20,0 30,0]"},
        {"returned in reverse order", {c, b, a}, {3, 2, 1}, "[0,0 10,0 20,0 30,0]"},
        {"the second returned first", {b, a, c}, {2, 1, 3}, "[0,0 10,0 20,0 30,0]"},
        {"later lines drawn against the route", {a, bBack, cBack}, {1, 2, 3}, "[0,0 10,0 20,0 30,0]"},
        {"the first line drawn against the route", {aBack, b, c}, {1, 2, 3}, "[0,0 10,0 20,0 30,0]"},
        {"every line drawn against the route", {cBack, bBack, aBack}, {3, 2, 1}, "[0,0 10,0 20,0 30,0]"},
        {"a gap starts a new part", {a, c}, {1, 2}, "[0,0 10,0][20,0 30,0]"},
        {"touching only at their first vertices", {a, {CPoint2D(0, 0), CPoint2D(0, 10)}}, {1, 2},
         "[10,0 0,0 0,10]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case stores its lines under the same dataset name and counts on IDs from 1, so
        // each needs an engine of its own.
        TestEngine fresh{CTvDataSourceStorage::ekQDB, false};
        CDatasetVector* ds = MakeDataset(fresh, "Lines", CElemDatasetInfo::Line);
        std::vector<std::vector<Part>> lines;
        for (const Part& p : k.stored)
            lines.push_back({p});
        AddLines(ds, lines);
        std::vector<CGeoSection> sections;
        for (long id : k.route)
            sections.push_back(Section(id, 0, 100));
        EXPECT_EQ(Build(ds, sections), k.expected);
    }
}

TEST_F(RouteGeometry, EdgeIDsOfANetworkMustBeUnique)
{
    // Two arcs whose edge IDs (100, 101) are not their record IDs.
    CDatasetVector* net = MakeDataset(engine, "Net", CElemDatasetInfo::Network);
    ASSERT_NE(net, nullptr);
    CTvRecordset* rs = net->Query(CTvQueryDef());
    const Part arcs[] = {{CPoint2D(0, 0), CPoint2D(10, 0)}, {CPoint2D(10, 0), CPoint2D(20, 0)}};
    for (int i = 0; i < 2; ++i) {
        CGeoLine line = MakeParts({arcs[i]});
        rs->AddNew(&line, 0);
        // Record 1 gets edge ID 100 and record 2 gets 101, so looking these values up as record
        // IDs would find nothing.
        rs->SetFieldValue("TvEdgeID", COleVariant(static_cast<long>(100 + i)));
        rs->Update();
    }
    net->ReleaseRecordset(rs);

    // Edge 101 comes first in the route but is stored from (10,0) to (20,0). It is turned so that
    // its end meets edge 100, which is run from (10,0) back to (0,0).
    EXPECT_EQ(Build(net, {Section(101, 0, 100), Section(100, 100, 0)}), "[20,0 10,0 0,0]");

    // Edge ID 100 twice: the check fails before any line is read.
    rs = net->Query(CTvQueryDef());
    // SeekID goes by record ID: record 2 is the arc that held edge ID 101.
    ASSERT_TRUE(rs->SeekID(2));
    rs->Edit();
    rs->SetFieldValue("TvEdgeID", COleVariant(100L));
    rs->Update();
    net->ReleaseRecordset(rs);
    RouteProbe route(net);
    CGeoSection s = Section(100, 0, 100);
    route.Add(s);
    // Starts with two known vertices, so that a build which clears or replaces the line before
    // failing would show.
    CGeoLineM line = [] {
        CGeoLineM l;
        const CPoint3D pts[] = {{1, 1, 0}, {2, 2, 0}};
        l.MakePolyline(pts, 2);
        return l;
    }();
    // Begins after the edit, so only the statements of the build are recorded.
    SqlTrace trace(engine.Source());
    EXPECT_EQ(route.GetGeoLineM(line), 0);
    EXPECT_TRUE(trace.Saw(" group by TvEdgeID having count(*)>1 "));
    EXPECT_EQ(GeometryReads(trace), 0);
    EXPECT_EQ(line.GetPointCount(), 2);
    // The route stays stale after the failure, so a later call builds again instead of handing out
    // an old line.
    EXPECT_TRUE(route.IsLineStale());
}

TEST_F(RouteGeometry, TheCachedLineIsReadOnce)
{
    CDatasetVector* ds = Lines({{{CPoint2D(0, 0), CPoint2D(10, 0)}}, {{CPoint2D(10, 0), CPoint2D(20, 0)}}});
    RouteProbe route(ds);
    CGeoSection s1 = Section(1, 0, 100);
    CGeoSection s2 = Section(2, 0, 50);
    // Half of the second line, which is 10 long, so the route ends at x = 15.
    route.Add(s1);
    route.Add(s2);
    SqlTrace trace(engine.Source());
    CGeoLineM first;
    CGeoLineM second;
    ASSERT_EQ(route.GetGeoLineM(first), 1);
    EXPECT_FALSE(route.IsLineStale());
    ASSERT_EQ(route.GetGeoLineM(second), 1);
    // Two calls but a single geometry read: the second is answered from the line the first one
    // stored.
    EXPECT_EQ(GeometryReads(trace), 1);
    EXPECT_EQ(Text(PartsOf(first)), "[0,0 10,0 15,0]");
    EXPECT_EQ(Text(PartsOf(second)), Text(PartsOf(first)));

    // A failed build keeps the cached line and leaves the route stale.
    route.SetLinearDataset(nullptr);
    // Holds the good line going in, so the checks below cover both the caller's line and the
    // cached one.
    CGeoLineM untouched = second;
    EXPECT_EQ(route.GetGeoLineM(untouched), 0);
    EXPECT_EQ(Text(PartsOf(untouched)), "[0,0 10,0 15,0]");
    EXPECT_EQ(Text(PartsOf(route.Cached())), "[0,0 10,0 15,0]");
    EXPECT_TRUE(route.IsLineStale());

    // Without sections, or when the read fails: 0.
    CGeoRoute empty(ds);
    // This route has a dataset but no sections, so there is nothing to build from.
    EXPECT_EQ(empty.GetGeoLineM(untouched), 0);
    route.SetLinearDataset(ds);
    // Makes one query fail. The failed call leaves the route stale, and that is why the call after
    // it reads again and succeeds.
    engine.FailOperation("Query", 1);
    EXPECT_EQ(route.GetGeoLineM(untouched), 0);
    EXPECT_TRUE(route.IsLineStale());
    EXPECT_EQ(route.GetGeoLineM(untouched), 1);
}

// ---------------------------------------------------------------------------
// Measured lines from line records
// ---------------------------------------------------------------------------
class RecordsetLine : public ::testing::Test {
protected:
    // The datasets of one test share this engine, so the Lines helper here takes a name:
    // RecordOrder keeps AB and ABack side by side.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};

    // Lines with a Double field "Len".
    CDatasetVector* Lines(const char* name, const std::vector<std::vector<Part>>& lines,
                          const std::vector<double>& lens, CElemDatasetInfo::Type type = CElemDatasetInfo::Line)
    {
        CDatasetVector* ds = MakeDataset(engine, name, type);
        // The field has to exist before the records are added, because AddLines fills it in along
        // with them.
        CTvEngToolKit::CreateValidField(ds, "Len", dbDouble, 8, 0);
        AddLines(ds, lines, lens);
        return ds;
    }

    // Builds from every record of the dataset; the recordset is released.
    int Build(CDatasetVector* ds, CGeoLineM& line, const char* lengthField, CGeoRoute::RouteCoordPri pri,
              int bAllowGap, double dStart = 0.0, int bNoComputeM = 0)
    {
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        CGeoRoute route;
        // The route has neither dataset nor sections; everything comes from the recordset.
        const int r = route.GetGeoLineM(rs, line, lengthField, dStart, pri, bNoComputeM, bAllowGap, nullptr, 1e-6);
        // The recordset stays with the caller, so the route must not close it; the check has to
        // come before the release.
        EXPECT_FALSE(rs->IsBOF());  // left open
        ds->ReleaseRecordset(rs);
        return r;
    }

    const Part a{CPoint2D(0, 0), CPoint2D(10, 0)};
    const Part b{CPoint2D(10, 0), CPoint2D(20, 0)};
    const Part bBack{CPoint2D(20, 0), CPoint2D(10, 0)};
};

TEST_F(RecordsetLine, RecordOrder)
{
    CGeoLineM line;
    CDatasetVector* ab = Lines("AB", {{a}, {b}}, {10, 10});
    ASSERT_EQ(Build(ab, line, "Len", CGeoRoute::rcpRecordOrder, 0), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[0,0 10,0 20,0]");
    EXPECT_EQ(MeasuresOf(line), (std::vector<double>{0, 10, 20}));

    CDatasetVector* aBack = Lines("ABack", {{a}, {bBack}}, {10, 10});
    // Record order does not turn lines. The second one starts at (20,0), away from the end at
    // (10,0), and counts as a gap. With gaps allowed it becomes a part of its own whose measure
    // goes on from 10.
    ASSERT_EQ(Build(aBack, line, "Len", CGeoRoute::rcpRecordOrder, 1), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[0,0 10,0][20,0 10,0]");
    EXPECT_EQ(MeasuresOf(line), (std::vector<double>{0, 10, 10, 20}));
    // With gaps refused the line ends at the first one, and the call still returns 1 for the part
    // built so far.
    ASSERT_EQ(Build(aBack, line, "Len", CGeoRoute::rcpRecordOrder, 0), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[0,0 10,0]");

    // Without a length field the measures are distances from the start.
    ASSERT_EQ(Build(ab, line, "", CGeoRoute::rcpRecordOrder, 0, 5.0), 1);
    // Two lines of 10 each, starting from 5: 5, 15, 25.
    EXPECT_EQ(MeasuresOf(line), (std::vector<double>{5, 15, 25}));
}

TEST_F(RecordsetLine, MeasuresBetweenLineEnds)
{
    // A bent line of length 20 measured 100 long: its middle vertex gets a
    // measure only when the measures are computed.
    CDatasetVector* ds = Lines("Bent", {{{CPoint2D(0, 0), CPoint2D(10, 0), CPoint2D(10, 10)}}}, {100});
    CGeoLineM line;
    ASSERT_EQ(Build(ds, line, "Len", CGeoRoute::rcpRecordOrder, 0, 0.0, 0), 1);
    // The middle vertex lies 10 along a length of 20, so it gets half of the 100. With bNoComputeM
    // set, as below, only the ends are measured and it holds -9999.
    EXPECT_EQ(MeasuresOf(line), (std::vector<double>{0, 50, 100}));
    ASSERT_EQ(Build(ds, line, "Len", CGeoRoute::rcpRecordOrder, 0, 0.0, 1), 1);
    EXPECT_EQ(MeasuresOf(line), (std::vector<double>{0, -9999, 100}));
}

TEST_F(RecordsetLine, NearestEnd)
{
    // Stored the wrong way round for a left start: record 1 is B drawn backwards, record 2 is A.
    // From the left A must be taken first and B turned, which gives measures 0, 10, 20.
    CDatasetVector* ds = Lines("ABack", {{bBack}, {a}}, {10, 10});
    CGeoLineM line;
    ASSERT_EQ(Build(ds, line, "Len", CGeoRoute::rcpLeftTop, 0), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[0,0 10,0 20,0]");
    EXPECT_EQ(MeasuresOf(line), (std::vector<double>{0, 10, 20}));
    // From the right: B first, from its end at (20, 0).
    ASSERT_EQ(Build(ds, line, "Len", CGeoRoute::rcpRightBottom, 0), 1);
    // B already runs from (20,0) to (10,0) as stored, and A is turned to follow it.
    EXPECT_EQ(Text(PartsOf(line)), "[20,0 10,0 0,0]");

    // A given point, and a gap bridged by the nearest remaining line.
    CDatasetVector* gap = Lines("Gap", {{a}, {{CPoint2D(40, 0), CPoint2D(30, 0)}}}, {10, 10});
    CTvRecordset* rs = gap->Query(CTvQueryDef());
    CGeoRoute route;
    // The nearest line end is (40,0), one unit away, so the second record comes first. Its far end
    // (30,0) is closest to (10,0), and A is therefore run backwards.
    CPoint2D start(41, 0);
    ASSERT_EQ(route.GetGeoLineM(rs, line, "", 0.0, CGeoRoute::rcpGivenPoint, 0, 1, &start, 1e-6), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[40,0 30,0][10,0 0,0]");
    // Uses the same recordset again, so the call can't rely on the position the first one left it
    // at. Without gaps the line stops at (30,0).
    ASSERT_EQ(route.GetGeoLineM(rs, line, "", 0.0, CGeoRoute::rcpGivenPoint, 0, 0, &start, 1e-6), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[40,0 30,0]");
    gap->ReleaseRecordset(rs);
}

TEST_F(RecordsetLine, LinesOfSeveralParts)
{
    CDatasetVector* ds =
        Lines("Split", {{{CPoint2D(0, 0), CPoint2D(10, 0)}, {CPoint2D(20, 0), CPoint2D(30, 0)}}}, {20});
    CGeoLineM line;
    // A gap between two parts of one line is treated like a gap between lines: allowed, it starts
    // a new part and adds no measure; refused, it ends the line after the first part.
    ASSERT_EQ(Build(ds, line, "Len", CGeoRoute::rcpRecordOrder, 1), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[0,0 10,0][20,0 30,0]");
    EXPECT_EQ(MeasuresOf(line), (std::vector<double>{0, 10, 10, 20}));
    ASSERT_EQ(Build(ds, line, "Len", CGeoRoute::rcpRecordOrder, 0), 1);
    EXPECT_EQ(Text(PartsOf(line)), "[0,0 10,0]");
}

TEST_F(RecordsetLine, RefusedRecordsets)
{
    CGeoLineM kept;
    const CPoint3D pts[] = {{1, 1, 0}, {2, 2, 0}};
    kept.MakePolyline(pts, 2);
    auto expectRefused = [&](CTvRecordset* rs, CGeoRoute::RouteCoordPri pri) {
        // A new copy for each check, so one call can't hide what another did to the line.
        CGeoLineM line = kept;
        CGeoRoute route;
        EXPECT_EQ(route.GetGeoLineM(rs, line, "", 0.0, pri, 0, 1, nullptr, 1e-6), 0);
        EXPECT_EQ(Text(PartsOf(line)), "[1,1 2,2]");
    };
    expectRefused(nullptr, CGeoRoute::rcpRecordOrder);

    CDatasetVector* empty = Lines("Empty", {}, {});
    CTvRecordset* rs = empty->Query(CTvQueryDef());
    expectRefused(rs, CGeoRoute::rcpRecordOrder);
    empty->ReleaseRecordset(rs);

    CDatasetVector* measured = Lines("Measured", {{a}}, {10}, CElemDatasetInfo::LineM);
    ASSERT_NE(measured, nullptr);
    rs = measured->Query(CTvQueryDef());
    // Makes sure there is a record, so that the refusals below come from the kind of line and not
    // from an empty recordset.
    ASSERT_EQ(rs->GetRecordCount(), 1);
    expectRefused(rs, CGeoRoute::rcpRecordOrder);
    expectRefused(rs, CGeoRoute::rcpLeftTop);
    measured->ReleaseRecordset(rs);

    CDatasetVector* regions = MakeDataset(engine, "Regions", CElemDatasetInfo::Region);
    // The pointer owns the square and frees it at the end of the test.
    std::unique_ptr<CGeoRegion> square(tvtest::MakeRect(0, 0, 1, 1));
    tvtest::AddRecord(regions, square.get());
    rs = regions->Query(CTvQueryDef());
    expectRefused(rs, CGeoRoute::rcpRecordOrder);
    regions->ReleaseRecordset(rs);

    // 101 records: refused in a nearest-end mode, taken in record order.
    std::vector<std::vector<Part>> many;
    // Each line is one unit long and starts where the one before ends, so record order meets no
    // gap.
    for (int i = 0; i < 101; ++i)
        many.push_back({{CPoint2D(i, 0), CPoint2D(i + 1, 0)}});
    CDatasetVector* chain = Lines("Chain", many, {});
    rs = chain->Query(CTvQueryDef());
    expectRefused(rs, CGeoRoute::rcpLeftTop);
    expectRefused(rs, CGeoRoute::rcpGivenPoint);
    CGeoLineM line;
    CGeoRoute route;
    EXPECT_EQ(route.GetGeoLineM(rs, line, "", 0.0, CGeoRoute::rcpRecordOrder, 0, 0, nullptr, 1e-6), 1);
    // 101 lines of two vertices are 202, and each of the 100 joints keeps its shared vertex once,
    // which leaves 102.
    EXPECT_EQ(line.GetPointCount(), 102);
    chain->ReleaseRecordset(rs);
}
