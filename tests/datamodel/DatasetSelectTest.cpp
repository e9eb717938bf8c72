// Dataset selection by a dataset query, and the condition texts of one
// field, on data sources of the reference engine.
#include "datamodel/TvDataSource.h"
#include "datamodel/TvMetadata.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "support/TvTestEngine.h"
#include "support/TvTestRaster.h"
#include "support/TvTestStoredNames.h"
#include "support/TvTestSupport.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoRegion.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

std::vector<std::string> Names(const CTvDatasets& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetSize(); ++i)
        out.push_back(Utf8(list[i]->GetName()));
    return out;
}

// Empties a borrowed list before it goes.
struct Borrowed {
    CTvDatasets list;
    ~Borrowed() { list.RemoveAll(); }
};

// n points on the diagonal from (x0, x0).
CDatasetVector* Points(CTvSqliteDataSource* src, const char* pszName, int n, double x0)
{
    CDatasetVector* ds = src->CreateDatasetVector(pszName, CElemDatasetInfo::Point, 0, CRect2D());
    EXPECT_NE(ds, nullptr);
    if (!ds)
        return nullptr;
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = ds->Query(none);
    for (int i = 0; i < n; ++i) {
        CGeoPoint pt(CPoint2D(x0 + i * 0.001, x0 + i * 0.001));
        rs->AddNew(&pt, 0);
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
    return ds;
}

}  // namespace

// ---------------------------------------------------------------------------
// Condition texts
// ---------------------------------------------------------------------------
TEST(BuildFilter, TextsOfOneFieldOneOperatorAndItsValues)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CTvDataSource* src = engine.Source();
    const COleVariant empty;
    struct Case {
        const char* field;
        short type;
        int op;
        COleVariant v1;
        COleVariant v2;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Name", dbText, 1, COleVariant("Main St"), empty, " (Name='Main St') "},
        {"Pop", dbLong, 7, COleVariant(10L), COleVariant(20L), " (Pop BETWEEN 10 and 20) "},
        {"Name", dbText, 1, COleVariant("O'Neil"), empty, " (Name='O''Neil') "},
        {"Memo", 18, 1, COleVariant("a b"), empty, " (Memo='a b') "},
        {"Memo", 127, 2, COleVariant("x"), empty, " (Memo<>'x') "},
        {"Memo", dbMemo, 10, COleVariant("M%"), empty, " (Memo like 'M%') "},
        {"Name", dbText, 8, empty, empty, " (Name IS NULL) "},
        {"Name", dbText, 9, COleVariant(), empty, " (Name IS NOT NULL) "},
        {"Pop", dbLong, 8, COleVariant(1L), empty, ""},
        {"Pop", dbLong, 10, COleVariant(1L), empty, ""},
        {"Pop", dbLong, 0, COleVariant(1L), empty, ""},
        {"Pop", dbLong, 11, COleVariant(1L), empty, ""},
        {"a b", dbLong, 1, COleVariant(1L), empty, ""},
        {"x');--", dbText, 1, COleVariant("v"), empty, ""},
        {"Pop", dbLong, 1, COleVariant("1) OR (1=1"), empty, ""},
        {"Pop", dbLong, 3, COleVariant("12.5"), empty, " (Pop>12.5) "},
        {"T.Pop", dbDouble, 6, COleVariant(0.1), empty, " (T.Pop<=0.1) "},
        {"Pop", dbDouble, 4, COleVariant(-2.5), empty, " (Pop<-2.5) "},
        {"A.B.C", dbLong, 1, COleVariant(1L), empty, ""},
        {"Flag", dbBoolean, 1, COleVariant(static_cast<short>(VARIANT_TRUE), VT_BOOL), empty, " (Flag=1) "},
        {"Day", dbDate, 5, COleVariant(COleDateTime(2008, 5, 12, 12, 0, 0)), empty, " (Day>=39580.5) "},
        {"Pop", dbLong, 7, COleVariant(10L), COleVariant("x"), ""},
        // A lead byte is a character only with a trail byte after it: before
        // a quote, a blank, a digit or at the end it is no name character.
        {"Name\x81'", dbText, 1, COleVariant("v"), empty, ""},
        {"Name\x81' OR 'a", dbText, 1, COleVariant("v"), empty, ""},
        {"Name\x81 ", dbLong, 1, COleVariant(1L), empty, ""},
        {"\x81" "1", dbLong, 1, COleVariant(1L), empty, ""},
        {"T.Name\x81", dbLong, 1, COleVariant(1L), empty, ""},
        // A name that is no plain ASCII name, or a keyword, stands quoted.
        {"N\x81\x40", dbLong, 1, COleVariant(1L), empty, " (\"N\x81\x40\"=1) "},  // a GBK pair
        {"T.N\x81\x40", dbLong, 1, COleVariant(1L), empty, " (T.\"N\x81\x40\"=1) "},
        {"Key", dbLong, 1, COleVariant(1L), empty, " (\"Key\"=1) "},
        {"select.Pop", dbLong, 1, COleVariant(1L), empty, " (\"select\".Pop=1) "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(src->BuildFilter(c.field, c.type, static_cast<TV_SQL_OPERATOR>(c.op), c.v1, c.v2)),
                  c.expected)
            << c.field << " " << c.op;
    // A double-byte field name is a name the condition takes, quoted.
    EXPECT_EQ(Utf8(src->BuildFilter(Gbk(u8"人口"), dbLong, tvsqlEqual, COleVariant(3L), empty)),
              std::string(u8" (\"人口\"=3) "));
}

// Double-byte names, whatever their trail bytes, and a keyword of the
// engine's dialect go into the condition quoted by the data source; the
// engine takes the condition and selects by it.
TEST(BuildFilter, NamesThatNeedQuotesSelectTheirRecords)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = engine->CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
    ASSERT_NE(ds, nullptr);
    std::vector<CString> names;
    for (const StoredName& n : StoredNames())
        if (!n.bPlanted)
            names.push_back(n.name);
    names.push_back("Key");  // a keyword of SQLite's
    for (const CString& name : names)
        ASSERT_TRUE(ds->CreateField(name, dbLong, 4, 0)) << Utf8(name);
    // Record i holds i in every field.
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    for (long i = 1; i <= 3; ++i) {
        ASSERT_GE(rs->AddNew(nullptr, 0), 0);
        for (const CString& name : names)
            EXPECT_TRUE(rs->SetFieldValue(name, COleVariant(i)));
        EXPECT_TRUE(rs->Update());
    }
    ds->ReleaseRecordset(rs);
    const COleVariant empty;
    for (const CString& name : names) {
        SCOPED_TRACE(Utf8(name));
        const CString filter = engine->BuildFilter(name, dbLong, tvsqlEqual, COleVariant(2L), empty);
        EXPECT_EQ(filter, " (" + engine->QuoteFieldName(name) + "=2) ");
        EXPECT_EQ(filter.Left(3), CString(" (\""));
        EXPECT_EQ(FilterIDs(ds, filter), std::vector<long>{2});
        const CString between =
            engine->BuildFilter("T." + name, dbLong, tvsqlBetween, COleVariant(2L), COleVariant(3L));
        EXPECT_EQ(FilterIDs(ds, between), (std::vector<long>{2, 3}));
    }
}

// A plain name (an ASCII letter or "_", then ASCII letters, digits and "_")
// that is no keyword goes into the texts as it stands; any other name is
// quoted, quotes inside doubled. The reference engine asks SQLite for its
// keywords; the base takes the reserved words of the name rules.
TEST(QuoteFieldName, OnlyNamesThatNeedItAreQuoted)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    struct Case {
        const char* name;
        const char* engine;
        const char* base;
    };
    const Case cases[] = {
        {"TvFNode", "TvFNode", "TvFNode"},
        {"_a1", "_a1", "_a1"},
        {"Key", "\"Key\"", "Key"},         // SQLite's keyword only
        {"Date", "Date", "\"Date\""},      // a reserved word of the name rules only
        {"select", "\"select\"", "\"select\""},
        {"ORDER", "\"ORDER\"", "\"ORDER\""},
        {"1a", "\"1a\"", "\"1a\""},
        {"a b", "\"a b\"", "\"a b\""},
        {"a\"b", "\"a\"\"b\"", "\"a\"\"b\""},
        {"K\xFF OR 1=1 OR K", "\"K\xFF OR 1=1 OR K\"", "\"K\xFF OR 1=1 OR K\""},
        {"\xD5\x7B\xB2\xE9", "\"\xD5\x7B\xB2\xE9\"", "\"\xD5\x7B\xB2\xE9\""},  // a double-byte name
        {"", "\"\"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine->QuoteFieldName(c.name), CString(c.engine));
        EXPECT_EQ(engine->CTvDataSource::QuoteFieldName(c.name), CString(c.base));
    }
}

TEST(BuildFilter, TheEngineTakesItsTexts)
{
    TestEngine engine;
    CTvDataSource* src = engine.Source();
    const COleVariant empty;
    const CString filter = src->BuildFilter("Name", dbText, tvsqlEqual, COleVariant("P2"), empty) + " or " +
                           src->BuildFilter("Value", dbLong, tvsqlBetween, COleVariant(40L), COleVariant(50L));
    CTvQueryDef def;
    def.m_strFilter = filter;
    CTvRecordset* rs = engine.points->Query(def);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 3);
    engine.points->ReleaseRecordset(rs);
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------
TEST(QueryDatasets, TheDefaultQuerySelectsEveryDataset)
{
    TestEngine engine;
    MakeRaster(engine.Source(), "Img", CElemDatasetInfo::Image, ipf24Bit, 10, 10, 4);
    Borrowed out;
    CTvDtQueryDef def;
    ASSERT_EQ(engine->QueryDatasets(def, out.list), 1);
    EXPECT_EQ(out.list.GetSize(), engine->GetDatasetCount());
    EXPECT_EQ(Names(out.list).back(), "Img");
}

TEST(QueryDatasets, CountRangeDropsRastersAndLargerDatasets)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    Points(engine.Source(), "Hundred", 100, 0);
    Points(engine.Source(), "More", 101, 0);
    Points(engine.Source(), "Few", 3, 0);
    MakeRaster(engine.Source(), "Grid1", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4);
    Borrowed out;
    CTvDtQueryDef def;
    def.m_lMaxCount = 100;
    ASSERT_EQ(engine->QueryDatasets(def, out.list), 1);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"Hundred", "Few"}));
    def.m_lMinCount = 100;
    ASSERT_EQ(engine->QueryDatasets(def, out.list), 1);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"Hundred"}));
}

TEST(QueryDatasets, BoundsThatTouchOrNearlyTouchSelect)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    Points(engine.Source(), "At10", 1, 10);   // bounds (10, 10) to (10, 10)
    Points(engine.Source(), "At30", 1, 30);
    Borrowed out;
    CTvDtQueryDef def;
    def.m_rcBounds = CRect2D(0, 10, 10, 0);  // touches At10 at a corner
    ASSERT_EQ(engine->QueryDatasets(def, out.list), 1);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"At10"}));
    // Missing by less than a millionth of the size still selects; more does not.
    def.m_rcBounds = CRect2D(0, 10 - 5e-6, 10 - 5e-6, 0);
    engine->QueryDatasets(def, out.list);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"At10"}));
    def.m_rcBounds = CRect2D(0, 10 - 2e-5, 10 - 2e-5, 0);
    engine->QueryDatasets(def, out.list);
    EXPECT_TRUE(out.list.GetSize() == 0);
}

TEST(QueryDatasets, NamePatternsAndTypes)
{
    TestEngine engine;
    Points(engine.Source(), "Roads2020", 1, 0);
    Points(engine.Source(), Gbk(u8"道路数据"), 1, 0);
    Borrowed out;
    CTvDtQueryDef def;
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"roads*", {"Roads2020"}},
        {"R?ADS20?0", {"Roads2020"}},
        {"*in*", {"Points", "Lines"}},
        {u8"道路*", {u8"道路数据"}},
        {u8"道?数据", {u8"道路数据"}},
        {u8"??数据", {u8"道路数据"}},
        {u8"?数据", {}},
        {"", {"Points", "Lines", "Regions", "Network", "Attributes", "Roads2020", u8"道路数据"}},
    };
    for (const Case& c : cases) {
        def.m_strName = Gbk(c.pattern);
        ASSERT_EQ(engine->QueryDatasets(def, out.list), 1);
        EXPECT_EQ(Names(out.list), c.names) << c.pattern;
    }
    def.m_strName.Empty();
    def.m_aTypes.Add(CElemDatasetInfo::Region);
    def.m_aTypes.Add(CElemDatasetInfo::Line);
    engine->QueryDatasets(def, out.list);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"Lines", "Regions"}));
}

TEST(QueryDatasets, MetadataConditions)
{
    TestEngine engine;
    CTvMetadata* meta = engine->GetMetadata();
    ASSERT_NE(meta, nullptr);
    // Metadata for the Lines dataset only.
    TempFolderScope tmp;
    const std::string file = tmp.Path() + "/lines.xml";
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("<meta><Theme>roads</Theme><Year>2020</Year></meta>", f);
    std::fclose(f);
    TV_DATASET_TILE_ID id;
    id.lDatasetID = engine.lines->GetID();
    id.lTileID = 0;
    id.bVector = 1;
    CString strFile(file.c_str()), strTemplate;
    ASSERT_TRUE(meta->ImportMetadata(id, strFile, strTemplate, ""));

    Borrowed out;
    CTvDtQueryDef def;
    def.m_strMetaFilter = "Theme = 'roads' and Year >= 2000";
    ASSERT_EQ(engine->QueryDatasets(def, out.list), 1);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"Lines"}));
    // A condition that matches nothing selects nothing.
    def.m_strMetaFilter = "Theme = 'rivers'";
    ASSERT_EQ(engine->QueryDatasets(def, out.list), 1);
    EXPECT_EQ(out.list.GetSize(), 0);
    // A list that held datasets holds only the new selection; the datasets
    // it held are still the data source's.
    def.m_strMetaFilter = "Theme like 'ro%'";
    engine->QueryDatasets(def, out.list);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"Lines"}));
    def.m_strMetaFilter.Empty();
    def.m_strName = "P*";
    engine->QueryDatasets(def, out.list);
    EXPECT_EQ(Names(out.list), (std::vector<std::string>{"Points"}));
    EXPECT_NE(engine->GetDataset("Lines"), nullptr);
    EXPECT_TRUE(engine.lines->Open());
}

TEST(QueryDatasets, AClosedDataSourceLeavesTheListAlone)
{
    TestEngine engine;
    Borrowed out;
    out.list.Add(engine.points);
    engine->Close();
    CTvDtQueryDef def;
    EXPECT_EQ(engine->QueryDatasets(def, out.list), 0);
    EXPECT_EQ(out.list.GetSize(), 1);
}
