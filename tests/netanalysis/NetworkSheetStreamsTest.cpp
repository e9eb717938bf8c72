// Stream direction and grade over several map sheets, and locating the
// node nearest a point among the sheets.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvbase/Point2Ds.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

// Reaches the walk and the grading of one start.
class SheetProbe : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::DMBuildSingleDirection;
    using CTvNetworkAnalyst::DMBuildSingleGrade;
    using CTvNetworkAnalyst::DMCreateAdjMatrix;
    using CTvNetworkAnalyst::DMFindIndex;
    using CTvNetworkAnalyst::m_DMArcInfos;
};

CDWordArray List(std::initializer_list<long> ids)
{
    CDWordArray a;
    for (long id : ids)
        a.Add(static_cast<DWORD>(id));
    return a;
}

// The names of the dataset's fields that start with the prefix (case
// ignored).
std::vector<std::string> FieldsStartingWith(CDatasetVector* ds, const std::string& prefix)
{
    std::vector<std::string> out;
    CTvFieldInfos infos;
    if (!ds->GetFieldInfos(infos, FALSE, 4)) {
        ADD_FAILURE() << "cannot read the fields";
        return out;
    }
    for (int i = 0; i < infos.GetSize(); ++i) {
        const std::string name = static_cast<const char*>(infos[i].m_strName);
        if (name.size() >= prefix.size() && CString(name.substr(0, prefix.size()).c_str()).CompareNoCase(prefix.c_str()) == 0)
            out.push_back(name);
    }
    return out;
}

bool HasField(CDatasetVector* ds, const char* pszName)
{
    CTvFieldInfo info;
    return ds->GetFieldInfo(pszName, info, 4) != 0;
}

// A chain from the source S (node 1 of sheet 0) to the outlet O (node 3 of
// sheet 1), its arcs drawn alternately with and against the flow; the
// sheets meet at (20, 0), where node 3 of sheet 0 and node 1 of sheet 1
// lie. Node and arc IDs repeat between the sheets.
//   sheet 0: 1 (0, 0) -> 2 (10, 5) <- 3 (20, 0)
//   sheet 1: 1 (20, 0) <- 2 (30, 5) -> 3 (40, 0)
std::vector<NetSpec> ChainSheets()
{
    const NetSpec s0 = UnitSpec({{1, 0, 0}, {2, 10, 5}, {3, 20, 0}}, {{1, 2}, {3, 2}});
    const NetSpec s1 = UnitSpec({{1, 20, 0}, {2, 30, 5}, {3, 40, 0}}, {{2, 1}, {2, 3}});
    return {s0, s1};
}

struct Sheets {
    explicit Sheets(const std::vector<NetSpec>& specs, const std::vector<std::vector<double>>& directions = {})
        : sheets(specs, directions)
    {
        ok = BindSheets(analyst, sheets);
    }
    CDatasetVector* Arcs(int i) const { return sheets.sheets[static_cast<size_t>(i)]; }
    CDatasetVector* Nodes(int i) const { return Arcs(i)->GetNodeDataset(); }
    TestSheets sheets;
    SheetProbe analyst;
    int ok = 0;
};

// ---------------------------------------------------------------------------
// Locating a node
// ---------------------------------------------------------------------------

// Two sheets whose bounds overlap on x 15..20: node 2 of sheet 0 at (17,
// 10) and node 2 of sheet 1 at (15, 10) both lie in the overlap.
std::vector<NetSpec> OverlappingSheets()
{
    const NetSpec s0 = UnitSpec({{1, 0, 0}, {2, 17, 10}, {3, 20, 0}}, {{1, 2}, {2, 3}});
    const NetSpec s1 = UnitSpec({{1, 20, 0}, {2, 15, 10}, {3, 40, 0}}, {{1, 2}, {2, 3}});
    return {s0, s1};
}

TEST(NetworkSheetStreamsPoint, NearestNodeOverEveryContainingSheet)
{
    Sheets s(OverlappingSheets());
    ASSERT_TRUE(s.ok);
    struct Case {
        CPoint2D pnt;
        int result;
        long id;
        long sheet;
    };
    const Case cases[] = {
        {CPoint2D(15.5, 9), 1, 2, 1},    // in both sheets, nearest in the second
        {CPoint2D(16.6, 9.5), 1, 2, 0},  // in both sheets, nearest in the first
        {CPoint2D(39, 1), 1, 3, 1},      // in the second sheet only
        {CPoint2D(1, 1), 1, 1, 0},       // in the first sheet only
        {CPoint2D(100, 100), 0, -1, -1}, // outside every sheet
        {CPoint2D(10, -1), 0, -1, -1},   // below both
    };
    for (const Case& c : cases) {
        long id = 77, sheet = 77;
        EXPECT_EQ(s.analyst.DMGetPntInfo(c.pnt, id, sheet), c.result) << c.pnt.x << "," << c.pnt.y;
        EXPECT_EQ(id, c.id) << c.pnt.x << "," << c.pnt.y;
        EXPECT_EQ(sheet, c.sheet) << c.pnt.x << "," << c.pnt.y;
    }
}

TEST(NetworkSheetStreamsPoint, NoSheetsAndEmptyNodeDatasets)
{
    CTvNetworkAnalyst none;
    long id = 5, sheet = 5;
    EXPECT_EQ(none.DMGetPntInfo(CPoint2D(1, 1), id, sheet), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(sheet, -1);

    // The first sheet contains the point but holds no nodes: it is passed
    // over and the second sheet answers.
    Sheets s(OverlappingSheets());
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.Nodes(0)->DeleteAllRecords());
    ASSERT_TRUE(s.Arcs(0)->GetBounds().PtInRect(CPoint2D(16.6, 9.5)));
    EXPECT_EQ(s.analyst.DMGetPntInfo(CPoint2D(16.6, 9.5), id, sheet), 1);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(sheet, 1);
    // Only the empty sheet contains this one.
    EXPECT_EQ(s.analyst.DMGetPntInfo(CPoint2D(1, 1), id, sheet), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(sheet, -1);
}

// ---------------------------------------------------------------------------
// Direction
// ---------------------------------------------------------------------------

TEST(NetworkSheetStreamsDirection, ChainAcrossTwoSheets)
{
    Sheets s(ChainSheets());
    ASSERT_TRUE(s.ok);
    ProgressRecorder progress;
    CDWordArray src = List({1}), srcSheets = List({0});
    CDWordArray out = List({3}), outSheets = List({1});
    ASSERT_EQ(s.analyst.DMBuildDirection(src, srcSheets, out, outSheets, "Dir", "NType", 1), 1);
    // Water runs from S to O in both sheets.
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Dir"), (std::vector<long>{0, 1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Dir"), (std::vector<long>{1, 0}));
    EXPECT_EQ(ReadLongs(s.Nodes(0), "NType"), (std::vector<long>{1, 0, 0}));
    EXPECT_EQ(ReadLongs(s.Nodes(1), "NType"), (std::vector<long>{0, 0, 2}));
    // The sheets open before the call are open after it.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(s.Arcs(i)->IsOpen()) << i;
        EXPECT_TRUE(s.Nodes(i)->IsOpen()) << i;
    }

    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(Utf8(progress.Titles()[0]), u8"建立流向...");
    ASSERT_FALSE(progress.Messages().empty());
    EXPECT_EQ(Utf8(progress.Messages().front()), u8"图幅拼接...");
    EXPECT_EQ(Utf8(progress.Messages().back()), u8"保存流向...");
    const std::vector<int> pos = progress.Positions();
    ASSERT_FALSE(pos.empty());
    EXPECT_EQ(pos.front(), 0);
    EXPECT_EQ(pos.back(), 95);
    EXPECT_NE(std::find(pos.begin(), pos.end(), 85), pos.end());

    // Either end alone gives the same directions.
    CDWordArray none;
    ASSERT_EQ(s.analyst.DMBuildDirection(none, none, out, outSheets, "DirO", "NTypeO", 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "DirO"), (std::vector<long>{0, 1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "DirO"), (std::vector<long>{1, 0}));
    EXPECT_EQ(ReadLongs(s.Nodes(0), "NTypeO"), (std::vector<long>{0, 0, 0}));
    EXPECT_EQ(ReadLongs(s.Nodes(1), "NTypeO"), (std::vector<long>{0, 0, 2}));
}

TEST(NetworkSheetStreamsDirection, RingThroughTheBoundaryGetsTwo)
{
    // The source 1 leads to 2, from which two arcs reach the boundary nodes
    // 3 and 4 of sheet 0; in sheet 1 their partners 1 and 2 are joined
    // through 3. The four arcs of the ring get 2, the arc into it 0.
    const NetSpec s0 = UnitSpec({{1, 0, 0}, {2, 10, 0}, {3, 20, 5}, {4, 20, -5}}, {{1, 2}, {2, 3}, {2, 4}});
    const NetSpec s1 = UnitSpec({{1, 20, 5}, {2, 20, -5}, {3, 30, 0}}, {{1, 3}, {3, 2}});
    Sheets s({s0, s1});
    ASSERT_TRUE(s.ok);
    CDWordArray src = List({1}), srcSheets = List({0}), none;
    ASSERT_EQ(s.analyst.DMBuildDirection(src, srcSheets, none, none, "Dir", "NType", 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Dir"), (std::vector<long>{0, 2, 2}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Dir"), (std::vector<long>{2, 2}));
    // No completion of the dangling nodes' types.
    EXPECT_EQ(ReadLongs(s.Nodes(1), "NType"), (std::vector<long>{0, 0, 0}));

    // Two sources at the ends of the chain walk its arcs in opposite
    // directions: every arc gets 2.
    Sheets chain(ChainSheets());
    ASSERT_TRUE(chain.ok);
    CDWordArray two = List({1, 3}), twoSheets = List({0, 1});
    ASSERT_EQ(chain.analyst.DMBuildDirection(two, twoSheets, none, none, "Dir", "NType", 0), 1);
    EXPECT_EQ(ReadLongs(chain.Arcs(0), "Dir"), (std::vector<long>{2, 2}));
    EXPECT_EQ(ReadLongs(chain.Arcs(1), "Dir"), (std::vector<long>{2, 2}));
    EXPECT_EQ(ReadLongs(chain.Nodes(1), "NType"), (std::vector<long>{0, 0, 1}));
}

TEST(NetworkSheetStreamsDirection, ValuesLandOnTheirOwnRecords)
{
    // Nodes stored out of ID order, edge IDs against TvID, and an arc
    // beyond the outlet that the arc filter keeps out of the model: its
    // record keeps the field's default.
    const NetSpec s0 = UnitSpec({{3, 20, 0}, {1, 0, 0}, {2, 10, 5}}, {{1, 2}, {3, 2}});
    const NetSpec s1 = UnitSpec({{2, 30, 5}, {3, 40, 0}, {1, 20, 0}, {4, 50, 5}}, {{2, 1}, {2, 3}, {3, 4}});
    Sheets s({s0, s1});
    ASSERT_TRUE(s.ok);
    SetRecordValues(s.Arcs(0), "TvEdgeID", dbLong, {20, 10});
    SetRecordValues(s.Arcs(1), "TvEdgeID", dbLong, {40, 30, 50});
    s.analyst.SetArcIDField("TvEdgeID");
    s.analyst.SetArcFilter("TvEdgeID <> 50");
    CDWordArray src = List({1}), srcSheets = List({0});
    CDWordArray out = List({3}), outSheets = List({1});
    ASSERT_EQ(s.analyst.DMBuildDirection(src, srcSheets, out, outSheets, "Dir", "NType", 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Dir"), (std::vector<long>{0, 1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Dir"), (std::vector<long>{1, 0, 3}));
    EXPECT_EQ(ReadLongs(s.Nodes(0), "NType"), (std::vector<long>{0, 1, 0}));
    EXPECT_EQ(ReadLongs(s.Nodes(1), "NType"), (std::vector<long>{0, 2, 0, 0}));
}

TEST(NetworkSheetStreamsDirection, NewFieldsUnderFreeNames)
{
    Sheets s(ChainSheets());
    ASSERT_TRUE(s.ok);
    // Only the second sheet has "Dir": the name is replaced in every sheet.
    SetRecordValues(s.Arcs(1), "Dir", dbLong, {7, 7});
    CDWordArray src = List({1}), srcSheets = List({0}), none;
    ASSERT_EQ(s.analyst.DMBuildDirection(src, srcSheets, none, none, "Dir", "NType", 0), 1);
    EXPECT_FALSE(HasField(s.Arcs(0), "Dir"));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Dir"), (std::vector<long>{7, 7}));  // not reused
    const std::vector<std::string> first0 = FieldsStartingWith(s.Arcs(0), "Dir");
    const std::vector<std::string> first1 = FieldsStartingWith(s.Arcs(1), "Dir");
    ASSERT_EQ(first0.size(), 1u);
    ASSERT_EQ(first1.size(), 2u);
    EXPECT_NE(first0[0], "Dir");
    EXPECT_EQ(ReadLongs(s.Arcs(0), first0[0].c_str()), (std::vector<long>{0, 1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), first0[0].c_str()), (std::vector<long>{1, 0}));
    ASSERT_TRUE(HasField(s.Nodes(0), "NType"));
    ASSERT_TRUE(HasField(s.Nodes(1), "NType"));

    // A second run makes new fields again, in both datasets of every sheet.
    ASSERT_EQ(s.analyst.DMBuildDirection(src, srcSheets, none, none, "Dir", "NType", 0), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(FieldsStartingWith(s.Arcs(i), "Dir").size(), i == 0 ? 2u : 3u) << i;
        EXPECT_EQ(FieldsStartingWith(s.Nodes(i), "NType").size(), 2u) << i;
    }
    std::string second;
    for (const std::string& name : FieldsStartingWith(s.Arcs(0), "Dir"))
        if (name != first0[0])
            second = name;
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(ReadLongs(s.Arcs(1), second.c_str()), (std::vector<long>{1, 0}));
}

TEST(NetworkSheetStreamsDirection, Failures)
{
    Sheets s(ChainSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray src = List({1}), srcSheets = List({0}), none;
    CDWordArray twoSheets = List({0, 1});
    EXPECT_EQ(s.analyst.DMBuildDirection(src, twoSheets, none, none, "Dir", "NType", 0), 0);  // unequal
    EXPECT_EQ(s.analyst.DMBuildDirection(none, none, none, none, "Dir", "NType", 0), 0);      // no start
    EXPECT_EQ(s.analyst.DMBuildDirection(src, srcSheets, none, none, "", "NType", 0), 0);
    EXPECT_EQ(s.analyst.DMBuildDirection(src, srcSheets, none, none, "Dir", "", 0), 0);
    CDWordArray unknown = List({9});
    EXPECT_EQ(s.analyst.DMBuildDirection(unknown, srcSheets, none, none, "Dir", "NType", 0), 0);
    CDWordArray badSheet = List({2});
    EXPECT_EQ(s.analyst.DMBuildDirection(src, badSheet, none, none, "Dir", "NType", 0), 0);
    EXPECT_FALSE(HasField(s.Arcs(0), "Dir"));
    CTvNetworkAnalyst noSheets;
    EXPECT_EQ(noSheets.DMBuildDirection(src, srcSheets, none, none, "Dir", "NType", 0), 0);
}

TEST(NetworkSheetStreamsDirection, SingleWalk)
{
    Sheets s(ChainSheets());
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.analyst.DMCreateAdjMatrix(0, nullptr), 1);
    CDWordArray dirs;
    // From the outlet: every arc carries water towards it.
    const long o = s.analyst.DMFindIndex(3, 1);
    ASSERT_GE(o, 0);
    ASSERT_EQ(s.analyst.DMBuildSingleDirection(o, 1, dirs), 1);
    ASSERT_EQ(dirs.GetSize(), 4);
    EXPECT_EQ(std::vector<long>({static_cast<long>(dirs[0]), static_cast<long>(dirs[1]), static_cast<long>(dirs[2]),
                                 static_cast<long>(dirs[3])}),
              (std::vector<long>{0, 1, 1, 0}));
    EXPECT_EQ(s.analyst.DMBuildSingleDirection(-1, 0, dirs), 0);
    EXPECT_EQ(s.analyst.DMBuildSingleDirection(99, 0, dirs), 0);
}

TEST(NetworkSheetStreamsDirection, FromPoints)
{
    Sheets s(ChainSheets());
    ASSERT_TRUE(s.ok);
    CPoint2Ds points;
    points.Add(0.5, 0.5);    // near S
    points.Add(39.5, 0.5);   // near O
    points.Add(100, 100);    // outside every sheet: passed over
    points.Add(10, 4);       // of a type that is neither: passed over
    CDWordArray types = List({0, 1, 0, 7});
    ASSERT_EQ(s.analyst.DMBuildDirection(points, types, "Dir", "NType", 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Dir"), (std::vector<long>{0, 1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Dir"), (std::vector<long>{1, 0}));
    EXPECT_EQ(ReadLongs(s.Nodes(0), "NType"), (std::vector<long>{1, 0, 0}));
    EXPECT_EQ(ReadLongs(s.Nodes(1), "NType"), (std::vector<long>{0, 0, 2}));

    CDWordArray one = List({0});
    EXPECT_EQ(s.analyst.DMBuildDirection(points, one, "D2", "N2", 0), 0);  // unequal
    CPoint2Ds outside;
    outside.Add(100, 100);
    EXPECT_EQ(s.analyst.DMBuildDirection(outside, one, "D2", "N2", 0), 0);  // nothing found
    CPoint2Ds empty;
    CDWordArray noTypes;
    EXPECT_EQ(s.analyst.DMBuildDirection(empty, noTypes, "D2", "N2", 0), 0);
    EXPECT_FALSE(HasField(s.Arcs(0), "D2"));
}

// ---------------------------------------------------------------------------
// Grade
// ---------------------------------------------------------------------------

// A Y in sheet 0 whose foot leaves the sheet at (20, 0) and runs on to the
// outlet O (node 2 of sheet 1, at (40, 5)): arms 1 -> 3 (weight 10) and 2 -> 3 (3),
// foot 3 -> 4 (5), then 1 -> 2 of sheet 1 (5); a piece 5 -> 6 apart. All
// arcs flow from their from-node (direction 0).
std::vector<NetSpec> YSheets()
{
    NetSpec s0;
    s0.AddNode(1, 0, 10);
    s0.AddNode(2, 5, -10);
    s0.AddNode(3, 10, 0);
    s0.AddNode(4, 20, 0);
    s0.AddNode(5, 0, -20);
    s0.AddNode(6, 5, -20);
    s0.AddArc(1, 3, 10, 10);
    s0.AddArc(2, 3, 3, 3);
    s0.AddArc(3, 4, 5, 5);
    s0.AddArc(5, 6, 1, 1);
    NetSpec s1;
    s1.AddNode(1, 20, 0);
    s1.AddNode(2, 40, 5);
    s1.AddArc(1, 2, 5, 5);
    return {s0, s1};
}

struct YSheetsFixture : Sheets {
    YSheetsFixture() : Sheets(YSheets(), {{0, 0, 0, 0}, {0}}) {}
};

TEST(NetworkSheetStreamsGrade, MainStreamAndBranchAcrossTwoSheets)
{
    YSheetsFixture s;
    ASSERT_TRUE(s.ok);
    ProgressRecorder progress;
    CDWordArray none, out = List({2}), outSheets = List({1});
    ASSERT_EQ(s.analyst.DMBuildGrade(none, none, out, outSheets, "Grade", 0, 1), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Grade"), (std::vector<long>{1, 2, 1, -1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Grade"), (std::vector<long>{1}));
    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(Utf8(progress.Titles()[0]), u8"建立流向...");
    ASSERT_FALSE(progress.Messages().empty());
    EXPECT_EQ(Utf8(progress.Messages().front()), u8"图幅拼接...");
    EXPECT_EQ(Utf8(progress.Messages().back()), u8"保存流向...");
    EXPECT_EQ(progress.Positions().back(), 95);

    // A source at the top of the light arm: its path down to the outlet is
    // a main stream too.
    CDWordArray src = List({2}), srcSheets = List({0});
    ASSERT_EQ(s.analyst.DMBuildGrade(src, srcSheets, out, outSheets, "G2", 0, 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "G2"), (std::vector<long>{1, 1, 1, -1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "G2"), (std::vector<long>{1}));

    // The source alone grades only its own way down.
    ASSERT_EQ(s.analyst.DMBuildGrade(src, srcSheets, none, none, "G3", 0, 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "G3"), (std::vector<long>{-1, 1, 1, -1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "G3"), (std::vector<long>{1}));
}

TEST(NetworkSheetStreamsGrade, ValuesLandOnTheirOwnRecords)
{
    YSheetsFixture s;
    ASSERT_TRUE(s.ok);
    SetRecordValues(s.Arcs(0), "TvEdgeID", dbLong, {400, 300, 200, 100});
    SetRecordValues(s.Arcs(1), "TvEdgeID", dbLong, {400});
    s.analyst.SetArcIDField("TvEdgeID");
    CDWordArray none, out = List({2}), outSheets = List({1});
    ASSERT_EQ(s.analyst.DMBuildGrade(none, none, out, outSheets, "Grade", 0, 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Grade"), (std::vector<long>{1, 2, 1, -1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Grade"), (std::vector<long>{1}));
}

TEST(NetworkSheetStreamsGrade, FailuresAndFreeNames)
{
    YSheetsFixture s;
    ASSERT_TRUE(s.ok);
    CDWordArray none, out = List({2}), outSheets = List({1});
    EXPECT_EQ(s.analyst.DMBuildGrade(none, none, out, outSheets, "", 0, 0), 0);  // no default name
    EXPECT_FALSE(HasField(s.Arcs(0), "Grade"));
    EXPECT_EQ(s.analyst.DMBuildGrade(none, none, none, none, "Grade", 0, 0), 0);
    CDWordArray unknown = List({9});
    EXPECT_EQ(s.analyst.DMBuildGrade(none, none, unknown, outSheets, "Grade", 0, 0), 0);
    CDWordArray twoSheets = List({1, 0});
    EXPECT_EQ(s.analyst.DMBuildGrade(none, none, out, twoSheets, "Grade", 0, 0), 0);
    CTvNetworkAnalyst noSheets;
    EXPECT_EQ(noSheets.DMBuildGrade(none, none, out, outSheets, "Grade", 0, 0), 0);

    // A taken name gives a new field with the default -1 for arcs no
    // grading reached.
    SetRecordValues(s.Arcs(0), "Grade", dbLong, {9, 9, 9, 9});
    ASSERT_EQ(s.analyst.DMBuildGrade(none, none, out, outSheets, "Grade", 0, 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Grade"), (std::vector<long>{9, 9, 9, 9}));
    const std::vector<std::string> names = FieldsStartingWith(s.Arcs(1), "Grade");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0], "Grade");
    EXPECT_EQ(ReadLongs(s.Arcs(0), names[0].c_str()), (std::vector<long>{1, 2, 1, -1}));
}

TEST(NetworkSheetStreamsGrade, FromPoints)
{
    YSheetsFixture s;
    ASSERT_TRUE(s.ok);
    CPoint2Ds points;
    points.Add(39, 4);  // the outlet
    CDWordArray types = List({1});
    ASSERT_EQ(s.analyst.DMBuildGrade(points, types, "Grade", 0, 0), 1);
    EXPECT_EQ(ReadLongs(s.Arcs(0), "Grade"), (std::vector<long>{1, 2, 1, -1}));
    EXPECT_EQ(ReadLongs(s.Arcs(1), "Grade"), (std::vector<long>{1}));
    CPoint2Ds outside;
    outside.Add(100, 100);
    EXPECT_EQ(s.analyst.DMBuildGrade(outside, types, "G2", 0, 0), 0);
    EXPECT_FALSE(HasField(s.Arcs(0), "G2"));
}

TEST(NetworkSheetStreamsGrade, SingleGrading)
{
    YSheetsFixture s;
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.analyst.DMCreateAdjMatrix(1, nullptr), 1);
    const long nArcs = s.analyst.m_DMArcInfos.GetSize();
    ASSERT_EQ(nArcs, 5);
    CArray<long, long> grades;
    // Reset to 0 when the length is not the joined arc count.
    grades.SetSize(2);
    grades[0] = 7;
    const long o = s.analyst.DMFindIndex(2, 1);
    ASSERT_GE(o, 0);
    ASSERT_EQ(s.analyst.DMBuildSingleGrade(o, CTvNetworkAnalyst::TraceDownstream, grades, 1), 1);
    ASSERT_EQ(grades.GetSize(), nArcs);
    EXPECT_EQ(std::vector<long>(grades.GetData(), grades.GetData() + nArcs), (std::vector<long>{1, 2, 1, 0, 1}));
    // An upstream grading from the source at the top of the heavy arm
    // reaches nothing: nothing changes.
    const long top = s.analyst.DMFindIndex(1, 0);
    ASSERT_EQ(s.analyst.DMBuildSingleGrade(top, CTvNetworkAnalyst::TraceDownstream, grades, 1), 1);
    EXPECT_EQ(std::vector<long>(grades.GetData(), grades.GetData() + nArcs), (std::vector<long>{1, 2, 1, 0, 1}));
    EXPECT_EQ(s.analyst.DMBuildSingleGrade(-1, CTvNetworkAnalyst::TraceUpstream, grades, 1), 0);
}

}  // namespace
