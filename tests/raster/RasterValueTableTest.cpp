// Grid value tables through the reference engine.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvRecordset.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using tvtest::MakeRaster;
using Records = std::vector<std::pair<long, long>>;

// GoogleTest builds a new fixture for each test, so every test starts with its own engine without
// datasets, and names such as "G" can be used again from test to test.
class RasterValueTable : public ::testing::Test {
protected:
    RasterValueTable() : engine(CTvDataSourceStorage::ekQDB, false) {}

    // Makes a grid in the fixture's data source and writes the cells row by row. Gives null when
    // the raster cannot be made, which callers must check before use. An empty cell list leaves
    // every cell unwritten; the tests of blank grids rely on that.
    CDatasetRaster* Grid(const char* name, ImgPixelFormat f, long w, long h, const std::vector<double>& cells,
                         long nv = -9999, long bs = 64)
    {
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Grid, f, w, h, bs);
        if (!p)
            return nullptr;
        p->SetNoValue(nv);
        // The index runs along a row first: with w = 3, cell 4 goes to column 1, row 1.
        for (size_t i = 0; i < cells.size(); ++i)
            p->SetValue(static_cast<unsigned long>(i % w), static_cast<unsigned long>(i / w), cells[i]);
        return p;
    }

    // The (GridValue, GridCount) records of a table in TvID order.
    static Records Read(CDatasetVector* t)
    {
        Records out;
        // A closed dataset answers no query, so the table is opened here and stays open
        // afterwards. A check that a build closed its table must therefore come before the call to
        // Read.
        if (!t->IsOpen())
            t->Open();
        CTvQueryDef def;
        // The order of writing is part of what the tests compare: values ascend and the no-value
        // record comes last, even where its number is smaller.
        def.m_strSort = "ORDER BY TvID";
        CTvRecordset* rs = t->Query(def);
        // A failed query gives a record that no test expects, so it cannot pass for an empty
        // table.
        if (!rs)
            return {{-1, -1}};
        if (rs->GetRecordCount() > 0) {
            rs->MoveFirst();
            while (!rs->IsEOF()) {
                COleVariant v, n;
                rs->GetFieldValue(CString("GridValue"), v);
                rs->GetFieldValue(CString("GridCount"), n);
                out.emplace_back(v.lVal, n.lVal);
                rs->MoveNext();
            }
        }
        t->ReleaseRecordset(rs);
        return out;
    }

    tvtest::TestEngine engine;
};

struct TableCase {
    const char* what;
    ImgPixelFormat format;
    long nv;
    std::vector<double> cells;
    Records expected;
};

TEST_F(RasterValueTable, CountsByPixelFormat)
{
    // The expected records hold only values that occur, then the no-value with its count, which
    // may be 0. The 1-bit case is the exception. In 8 bits the default no-value keeps its low
    // byte: -9999 is -40 * 256 + 241, so cells of 241 count as no-value, while the record still
    // shows -9999.
    const TableCase cases[] = {
        {"8 bits with the no-value", ipf8Bit, 255, {3, 3, 7, 255}, {{3, 2}, {7, 1}, {255, 1}}},
        {"8 bits without no-value cells", ipf8Bit, 255, {0, 9, 0}, {{0, 2}, {9, 1}, {255, 0}}},
        {"1 bit: two records, no no-value", ipf1Bit, -9999, {0, 1, 1, 0, 0}, {{0, 3}, {1, 2}}},
        {"8 bits, the default no-value is the cell 241", ipf8Bit, -9999, {241, 3, 241}, {{3, 1}, {-9999, 2}}},
        {"4 bits", ipf4Bit, 15, {15, 2, 14, 2}, {{2, 2}, {14, 1}, {15, 1}}},
        {"16 bits are signed", ipf16Bit, -9999, {-5, 300, -9999, 300, -32768},
         {{-32768, 1}, {-5, 1}, {300, 2}, {-9999, 1}}},
        {"16 bits, the no-value in the range", ipf16Bit, 0, {0, -1, 0}, {{-1, 1}, {0, 2}}},
    };
    int i = 0;
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        CString name;
        name.Format("G%d", i++);
        // Each case is a single row as wide as its cell list, so the counts of a case add up to
        // that width.
        CDatasetRaster* g = Grid(name, c.format, static_cast<long>(c.cells.size()), 1, c.cells, c.nv);
        ASSERT_NE(nullptr, g);
        CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
        ASSERT_NE(nullptr, t);
        // An empty table name stands for the grid's own name with "_VAT" added.
        EXPECT_EQ(name + "_VAT", t->GetName());
        EXPECT_EQ(CElemDatasetInfo::Tabular, t->GetType());
        EXPECT_FALSE(t->IsOpen());  // a table the call made is closed again
        EXPECT_EQ(c.expected, Read(t));
    }
}

// A 1-bit grid's table holds the two records of 0 and 1 whatever its
// no-value, a count of 0 included, and no no-value record. Cells never
// written hold the no-value 0 or 1, and read 1 under the default.
TEST_F(RasterValueTable, OneBitGrids)
{
    struct Case {
        long nv;
        // The records expected after five written cells, for a 70 by 40 grid never written, and
        // for that grid once two of its cells are set to 0.
        Records cells, blank, twoZeros;
    };
    const long n = 70 * 40;
    // With n = 2800, a blank grid of no-value 0 already reads 0 everywhere, so writing two zeros
    // changes nothing. Under the other two no-values the blank cells read 1, and two of them move
    // over: 2 zeros and 2798 ones.
    const Case cases[] = {
        {-9999, {{0, 3}, {1, 2}}, {{0, 0}, {1, n}}, {{0, 2}, {1, n - 2}}},
        {0, {{0, 3}, {1, 2}}, {{0, n}, {1, 0}}, {{0, n}, {1, 0}}},
        {1, {{0, 3}, {1, 2}}, {{0, 0}, {1, n}}, {{0, 2}, {1, n - 2}}},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nv);
        CString name;
        name.Format("B%d", i++);
        CDatasetRaster* g = Grid(name, ipf1Bit, 5, 1, {0, 1, 1, 0, 0}, c.nv);
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(c.nv, g->GetNoValue());
        CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.cells, Read(t));

        // The counter has already moved on, so B0 goes with Blank1; the prefix keeps the names
        // apart.
        name.Format("Blank%d", i);
        g = Grid(name, ipf1Bit, 70, 40, {}, c.nv);
        ASSERT_NE(nullptr, g);
        t = g->BuildValueTable(nullptr, CString(), 0);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.blank, Read(t));
        g->SetValue(3, 3, 0);
        // With blocks of 64 cells, column 65 lies in the second block of the row, so the two zeros
        // are in different blocks.
        g->SetValue(65, 39, 0);
        // Releasing the blocks makes the next build read the cells back from the store, so the
        // counts also show that the writes got there.
        g->ReleaseAllBlock();
        t = g->BuildValueTable(nullptr, CString(), 0);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.twoZeros, Read(t));
    }
}

// Cells never written hold no value in every cell format of 4 bits and
// more: a new grid's table holds only the no-value record, and cells
// written later are the only values.
TEST_F(RasterValueTable, CellsNeverWrittenCountAsNoValue)
{
    const ImgPixelFormat formats[] = {ipf4Bit, ipf8Bit, ipf16Bit, ipfLong};
    int i = 0;
    for (ImgPixelFormat f : formats) {
        SCOPED_TRACE(static_cast<int>(f));
        CString name;
        name.Format("N%d", i++);
        // The no-value stays at the default -9999, which 4 and 8 bits cannot hold; the record must
        // show it all the same.
        CDatasetRaster* g = Grid(name, f, 70, 40, {});
        ASSERT_NE(nullptr, g);
        CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ((Records{{-9999, 70 * 40}}), Read(t));

        g->SetValue(3, 3, 0);
        g->SetValue(65, 39, 0);
        g->ReleaseAllBlock();
        t = g->BuildValueTable(nullptr, CString(), 0);
        ASSERT_NE(nullptr, t);
        // A written 0 is a value and must not be taken for an unwritten cell: 2 zeros leave 2800 -
        // 2 = 2798 cells without value.
        EXPECT_EQ((Records{{0, 2}, {-9999, 70 * 40 - 2}}), Read(t));
    }
}

TEST_F(RasterValueTable, LongGridBetweenItsStoredExtremes)
{
    CDatasetRaster* g = Grid("G", ipfLong, 4, 1, {10, 12, 12, -9999});
    ASSERT_NE(nullptr, g);
    // The no-value cell takes no part in the extremes; otherwise the minimum would be -9999
    // instead of 10.
    g->CalculateExtremum();
    ASSERT_EQ(12, g->GetMaxZ());
    ASSERT_EQ(10, g->GetMinZ());
    CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    // No cell holds 11, so the range 10 to 12 gives no record for it.
    EXPECT_EQ((Records{{10, 1}, {12, 2}, {-9999, 1}}), Read(t));

    // A value outside the stored range counts in the last record.
    g->SetValue(3, 0, 13);
    g->ReleaseAllBlock();
    // Pins the stored range to 10 to 12 while a cell holds 13. No cell is -9999 any more, so the
    // count of 1 in the last record is that 13.
    g->GetDatasetInfo()->SetMaxZ(12);
    g->GetDatasetInfo()->SetMinZ(10);
    t = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ((Records{{10, 1}, {12, 2}, {-9999, 1}}), Read(t));
}

TEST_F(RasterValueTable, ALongGridWhoseExtremesWereNeverComputedGetsThemFirst)
{
    // Cells still in the cache and a range never computed.
    CDatasetRaster* g = Grid("G", ipfLong, 3, 2, {-4, 5, 5, -9999, -4, 0});
    ASSERT_NE(nullptr, g);
    // A maximum below the minimum marks a range that was never computed. The assertion makes sure
    // the build really starts from that state.
    ASSERT_LT(g->GetMaxZ(), g->GetMinZ());
    CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ((Records{{-4, 2}, {0, 1}, {5, 2}, {-9999, 1}}), Read(t));

    // Marked invalid (a new no-value inside the range): computed again.
    CDatasetRaster* h = Grid("H", ipfLong, 3, 1, {1, 2, 3});
    ASSERT_NE(nullptr, h);
    h->CalculateExtremum();
    // With a stored maximum of 1, the values 2 and 3 would end up in the no-value record. Marking
    // the extremes invalid makes the build compute them again, so each value gets its own record.
    h->GetDatasetInfo()->SetMaxZ(1);
    h->GetDatasetInfo()->SetExtremumValid(0);
    t = h->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ((Records{{1, 1}, {2, 1}, {3, 1}, {-9999, 0}}), Read(t));
}

TEST_F(RasterValueTable, ALongGridWithoutValuesHasOnlyTheNoValueRecord)
{
    // Without a single value there are no extremes to find, yet the build must still succeed and
    // count all 3 * 2 cells as no-value.
    CDatasetRaster* g = Grid("G", ipfLong, 3, 2, {});
    ASSERT_NE(nullptr, g);
    CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ((Records{{-9999, 6}}), Read(t));
}

TEST_F(RasterValueTable, AWideRangeEndsWithOneTrueNoValueRecord)
{
    // 250 000 values between the extremes: three windows, the middle one
    // holding no value.
    CDatasetRaster* g = Grid("G", ipfLong, 5, 2, {0, 249999, -9999, 3, 249999, 0, -9999, 5, -9999, 99999});
    ASSERT_NE(nullptr, g);
    g->CalculateExtremum();
    CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    // Every window scans the grid again and meets the same three no-value cells. They must be
    // counted once, giving 3 and not 9, in one record after the last window.
    EXPECT_EQ((Records{{0, 2}, {3, 1}, {5, 1}, {99999, 1}, {249999, 2}, {-9999, 3}}), Read(t));

    // A value in the middle window and one outside the stored range.
    g->SetValue(2, 0, 150000);
    // Both writes replace no-value cells, which leaves one of the three. The pinned maximum puts
    // 250000 outside the range, so it joins that cell and the last count is 2.
    g->SetValue(1, 1, 250000);
    g->ReleaseAllBlock();
    g->GetDatasetInfo()->SetMaxZ(249999);
    t = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ((Records{{0, 2}, {3, 1}, {5, 1}, {99999, 1}, {150000, 1}, {249999, 2}, {-9999, 2}}), Read(t));
}

TEST_F(RasterValueTable, AnUnsupportedFormatLeavesAnExistingTableUntouched)
{
    CDatasetRaster* g8 = Grid("G", ipf8Bit, 2, 1, {1, 1}, 255);
    ASSERT_NE(nullptr, g8);
    CDatasetVector* t = g8->BuildValueTable(nullptr, CString("Vat"), 0);
    ASSERT_NE(nullptr, t);
    const Records before = Read(t);
    ASSERT_EQ((Records{{1, 2}, {255, 0}}), before);

    // The refusal has to come before the named table is emptied and before a default table is
    // created. Both are checked: "Vat" keeps its records, and no "_VAT" dataset appears.
    for (ImgPixelFormat f : {ipfFloat, ipfDouble, ipf24Bit}) {
        CString name;
        name.Format("F%d", static_cast<int>(f));
        CDatasetRaster* g = Grid(name, f, 2, 1, {1.5, 2});
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString("Vat"), 0)) << f;
        EXPECT_EQ(before, Read(t)) << f;
        EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString(), 0)) << f;
        EXPECT_EQ(nullptr, engine.Source()->GetDataset(name + "_VAT")) << f;
    }
}

TEST_F(RasterValueTable, BuildingTwiceLeavesOneSetOfRecords)
{
    CDatasetRaster* g = Grid("G", ipf8Bit, 3, 1, {4, 4, 6}, 255);
    ASSERT_NE(nullptr, g);
    CDatasetVector* first = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, first);
    g->SetValue(2, 0, 4);
    // An open table stays open.
    ASSERT_TRUE(first->Open());
    CDatasetVector* second = g->BuildValueTable(nullptr, CString(), 0);
    // The second build fills the existing dataset again instead of replacing it, so pointers
    // callers hold stay valid. The old records go: 6 no longer occurs, and 4 now counts 3.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(second->IsOpen());
    EXPECT_EQ((Records{{4, 3}, {255, 0}}), Read(second));
}

TEST_F(RasterValueTable, FindingTables)
{
    CDatasetRaster* g = Grid("Elevation", ipf8Bit, 1, 1, {1}, 255);
    ASSERT_NE(nullptr, g);
    // Looking for a table does not create one; before the first build the answer is null.
    EXPECT_EQ(nullptr, g->GetValueTable(nullptr, CString()));
    CDatasetVector* t = g->BuildValueTable(nullptr, CString(), 0);
    ASSERT_NE(nullptr, t);
    // A null data source and an empty name mean the grid's own data source and default name, the
    // same table as the one named in full on the next line.
    EXPECT_EQ(t, g->GetValueTable(nullptr, CString()));
    EXPECT_EQ(t, g->GetValueTable(engine.Source(), CString("Elevation_VAT")));

    // Another data source.
    tvtest::TestEngine other(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* u = g->BuildValueTable(other.Source(), CString("Counts"), 0);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(other.Source(), u->GetDataSource());
    EXPECT_EQ(u, g->GetValueTable(other.Source(), CString("Counts")));
    EXPECT_EQ((Records{{1, 1}, {255, 0}}), Read(u));
}

TEST_F(RasterValueTable, ANameHeldByAnotherDatasetIsRefused)
{
    CDatasetRaster* g = Grid("G", ipf8Bit, 1, 1, {1}, 255);
    ASSERT_NE(nullptr, g);
    // A point dataset and a raster of the name.
    ASSERT_NE(nullptr, engine.Source()->CreateDatasetVector(CString("Pts"), CElemDatasetInfo::Point, 0,
                                                             CRect2D(0, 10, 10, 0)));
    // Capturing starts after the setup, so the count of 0 below covers just the three refusals:
    // they give null without reporting an error.
    tvtest::ErrorCapture errors;
    EXPECT_EQ(nullptr, g->GetValueTable(nullptr, CString("Pts")));
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString("Pts"), 0));
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString("G"), 0));
    EXPECT_EQ(0, errors.Count());

    // A table of the name without the two fields is not emptied.
    CDatasetVector* mine = engine.Source()->CreateDatasetVector(CString("Mine"), CElemDatasetInfo::Tabular, 0,
                                                                CRect2D(0, 0, 2000, 2000));
    ASSERT_NE(nullptr, mine);
    // These fields are not GridValue and GridCount, so the dataset is somebody's own table and its
    // record must survive the refused build.
    ASSERT_TRUE(mine->CreateField(CString("Name"), dbText, 20, 0));
    ASSERT_TRUE(mine->CreateField(CString("Value"), dbLong, 4, 0));
    long value = 3;
    ASSERT_GT(tvtest::AddRecord(mine, nullptr, "kept", &value), 0);
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString("Mine"), 0));
    EXPECT_EQ(1, mine->GetObjectCount());
}

TEST_F(RasterValueTable, ProgressAndCancel)
{
    std::vector<double> cells(3 * 130, 2.0);
    CDatasetRaster* g = Grid("G", ipf8Bit, 3, 130, cells, 255);
    ASSERT_NE(nullptr, g);
    {
        tvtest::ProgressRecorder rec;
        // The last argument of 1 turns progress on. The percentages are cut to whole numbers: 64 *
        // 100 / 130 gives 49 and 128 * 100 / 130 gives 98.
        ASSERT_NE(nullptr, g->BuildValueTable(nullptr, CString(), 1));
        // Each block row (64 rows) reports: 0, 49 and 98 percent.
        EXPECT_EQ((std::vector<int>{0, 0, 49, 98}), rec.Positions());
        ASSERT_FALSE(rec.Messages().empty());
        EXPECT_EQ(u8"正在进行影像处理...", tvtest::Utf8(rec.Messages().front()));
        EXPECT_NE(std::string::npos, tvtest::Utf8(rec.Messages().back()).find(u8"(128/130)"));
    }
    CDatasetVector* t = g->GetValueTable(nullptr, CString());
    ASSERT_NE(nullptr, t);
    // The table is known to be full at this point, so finding it empty later is the work of the
    // cancelled build.
    ASSERT_EQ((Records{{2, 390}, {255, 0}}), Read(t));
    {
        tvtest::ProgressRecorder rec;
        rec.CancelAfterPositions(2);
        EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString(), 1));
    }
    // Emptied by the cancelled build, and closed again.
    EXPECT_EQ(Records{}, Read(t));
}

TEST_F(RasterValueTable, ACancelledWideBuildLeavesNoHalfTable)
{
    std::vector<double> cells(2 * 70, 0.0);
    // One far value stretches the range to 0 to 200000, too wide for a single window.
    cells.back() = 200000;
    CDatasetRaster* g = Grid("G", ipfLong, 2, 70, cells, -9999, 64);
    ASSERT_NE(nullptr, g);
    g->CalculateExtremum();
    tvtest::ProgressRecorder rec;
    // Two positions per scan (rows 0 and 64): the second window's scan is
    // cancelled after the first window's records were written.
    rec.CancelAfterPositions(3);
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString(), 1));
    CDatasetVector* t = g->GetValueTable(nullptr, CString());
    ASSERT_NE(nullptr, t);
    // The first window had already written the record of the 139 zeros; the cancelled build has to
    // take it out again.
    EXPECT_EQ(Records{}, Read(t));
}

TEST_F(RasterValueTable, FailuresGiveNull)
{
    CDatasetRaster* g = Grid("G", ipf8Bit, 2, 1, {1, 2}, 255);
    ASSERT_NE(nullptr, g);
    // The count of 1 makes only the next call of the named operation fail. Clearing afterwards
    // removes anything still armed before the next step.
    engine.FailOperation("CreateDatasetVector", 1);
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString(), 0));
    engine.ClearFailures();

    engine.FailOperation("Query", 1);
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString(), 0));
    // This must come before Read, which runs a query of its own. The table exists by now because
    // the build created it before its query failed.
    engine.ClearFailures();
    CDatasetVector* t = g->GetValueTable(nullptr, CString());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(Records{}, Read(t));

    // A record that cannot be written: no half table either.
    engine.FailOperation("Update", 1);
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString(), 0));
    engine.ClearFailures();
    EXPECT_EQ(Records{}, Read(t));

    // A block that cannot be read.
    g->ReleaseAllBlock();
    engine.FailOperation("LoadBlock", 1);
    EXPECT_EQ(nullptr, g->BuildValueTable(nullptr, CString(), 0));
    engine.ClearFailures();
    // The earlier failures leave nothing that blocks a later build, and it fills the same table
    // that t points to.
    EXPECT_NE(nullptr, g->BuildValueTable(nullptr, CString(), 0));
    EXPECT_EQ((Records{{1, 1}, {2, 1}, {255, 0}}), Read(t));
}

}  // namespace
