// Grid overlay: the cell rule, the checks, the extents of the four
// operations and their alignment by whole cells, the result's description,
// progress and the runs that fail.
#include "OverlayFixture.h"

#include "support/TvTestRaster.h"

#include <functional>
#include <limits>
#include <string>

using tvtest::ErrorCapture;
using tvtest::LogCapture;
using tvtest::TestEngine;

namespace {

// The order matters: OpName and the title table of the cancel test use these values as indexes.
enum Op { Clip, Erase, Identity, Union };
const char* OpName(Op op)
{
    static const char* const names[] = {"clip", "erase", "identity", "union"};
    return names[op];
}

// Float and double cells both hold this value exactly, so the tests can compare it with EXPECT_EQ.
const long kNoValue = -9999;

// Gives the four operations one signature, so that a test can loop over them. The factor is handed
// to the erase as well, although its result does not depend on it.
CDatasetRaster* RunOp(CTvOverlayAnalyst& a, Op op, CDatasetRaster* A, CDatasetRaster* B, CTvDataSource* src,
                    const char* name, double f)
{
    CString strName(name);
    switch (op) {
    case Clip:
        return a.GridClip(A, B, src, strName, f);
    case Erase:
        return a.GridErase(A, B, src, strName, f);
    case Identity:
        return a.GridIndentity(A, B, src, strName, f);
    case Union:
        return a.GridUnion(A, B, src, strName, f);
    }
    return nullptr;
}

// A grid of the engine: w x h cells over the georeference, each cell the
// value of fn (column, row), with the no-value given.
CDatasetRaster* MakeGrid(TestEngine& e, const char* name, ImgPixelFormat format, long w, long h, long block,
                         const CRect2D& geo, const std::function<double(long, long)>& fn, long nv = kNoValue)
{
    // Null is passed on to the caller; tests that build doubtful grids assert on it before they go
    // on.
    CDatasetRaster* p = tvtest::MakeRaster(e.Source(), name, CElemDatasetInfo::Grid, format, w, h, block);
    if (!p)
        return nullptr;
    p->SetNoValue(nv);
    p->SetGeoReference(geo);
    // One line buffer serves all rows. That works because the inner loop sets every column again
    // before the line is written.
    CImgScanLine line(format, w);
    for (long r = 0; r < h; ++r) {
        for (long c = 0; c < w; ++c)
            line.SetValue(c, fn(c, r));
        p->SetScanLine(r, line);
    }
    // The blocks are released before the description is saved, so that a later run has to load
    // them again; the test that makes LoadBlock fail relies on such a load.
    p->ReleaseAllBlock();
    p->SaveInfo();
    return p;
}

std::function<double(long, long)> Constant(double v)
{
    return [v](long, long) { return v; };
}

// Every cell of a grid, row by row.
std::vector<std::vector<double>> Cells(CDatasetRaster* p)
{
    // The result is indexed row first, out[r][c], while GetValue takes the column first.
    std::vector<std::vector<double>> out(p->Height(), std::vector<double>(p->Width()));
    for (unsigned long r = 0; r < p->Height(); ++r)
        for (unsigned long c = 0; c < p->Width(); ++c)
            out[r][c] = p->GetValue(c, r);
    return out;
}

// ---------------------------------------------------------------------------
// The cell rule
// ---------------------------------------------------------------------------
TEST(OverlayGrid, TheCellRule)
{
    // The factor weighs A, not B: 2 x 0.5 + 10 = 11, where weighing B would give 2 + 10 x 0.5 = 7.
    // The values are chosen so that the two differ.
    for (ImgPixelFormat format : {ipfFloat, ipfDouble}) {
        for (long blockB : {2L, 4L}) {  // the block walk, and the row walk for another block size
            for (Op op : {Clip, Erase, Identity, Union}) {
                SCOPED_TRACE(testing::Message() << OpName(op) << " format " << format << " B's blocks " << blockB);
                // A new engine for each combination keeps the names A, B and Result free.
                TestEngine e{CTvDataSourceStorage::ekQDB, false};
                const CRect2D geo(0, 4, 4, 0);
                // A holds its no-value at (1, 1); B its own, another one,
                // at (2, 2).
                CDatasetRaster* A = MakeGrid(e, "A", format, 4, 4, 2, geo, [](long c, long r) {
                    return c == 1 && r == 1 ? static_cast<double>(kNoValue) : 2.0;
                });
                CDatasetRaster* B = MakeGrid(
                    e, "B", format, 4, 4, blockB, geo, [](long c, long r) { return c == 2 && r == 2 ? -1.0 : 10.0; },
                    -1);
                CTvOverlayAnalyst a;
                CDatasetRaster* out = RunOp(a, op, A, B, e.Source(), "Result", 0.5);
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(out->GetType(), CElemDatasetInfo::Grid);
                EXPECT_EQ(out->GetPixelFormat(), format);
                EXPECT_EQ(out->GetBlockSize(), 2);  // A's
                // The result takes A's no-value, not B's -1. The cell at (2, 2), where B has no
                // value, must therefore read -9999.
                EXPECT_EQ(out->GetNoValue(), kNoValue);
                EXPECT_EQ(out->GetGeoReference(), geo);
                for (long r = 0; r < 4; ++r) {
                    for (long c = 0; c < 4; ++c) {
                        // One operand without a value is enough to empty a cell, for identity and
                        // union too: A's 2 at (2, 2) does not come through. The erase empties all
                        // 16 cells because B covers the whole of A, and B's own no-value cell
                        // erases like the others.
                        const bool empty = op == Erase || (c == 1 && r == 1) || (c == 2 && r == 2);
                        EXPECT_EQ(out->GetValue(c, r), empty ? kNoValue : 11.0) << c << "," << r;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------
TEST(OverlayGrid, GridsThatDoNotFitAreRefusedBeforeAnythingIsMade)
{
    // Grids without a common area (clip) post 13152 to the error object;
    // every other refusal stores one log item that names its reason, and
    // those of the formats and cell sizes post 13152 as well (their item
    // carries 13152's id).
    struct Case {
        // One refusal and the operations that must give it. The georeferences are written left,
        // top, right, bottom, and a cell's size is the extent divided by the number of columns or
        // rows.
        const char* what;
        ImgPixelFormat formatA, formatB;
        CRect2D geoA, geoB;
        long wA, hA, wB, hB;
        std::vector<Op> ops;
        double factor;
        const char* reason;  // the log item's text holds it; null: 13152 alone
        int level;
        bool bPosts;  // a refusal with a reason also posts 13152
    };
    // The erase is missing from the second list because it does not use the factor, so a bad
    // factor cannot be a reason to refuse it.
    const std::vector<Op> all = {Clip, Erase, Identity, Union};
    const std::vector<Op> weighing = {Clip, Identity, Union};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Ten cells over 5 units are 0.5 wide and ten over 5.2 are 0.52. The difference is 0.02 / 0.5
    // = 4 %, well past the limit of 1 %.
    const char* const kCells = "the cells of \"A\" (0.5 x 0.5) and \"B\" (0.52 x 0.52) differ in size by more than 1 %";
    // The sizes follow from the numbers in each row. For the same width and another height, 10 x
    // 20 units in 10 x 10 cells give cells of 1 x 2. For the union too large to address, the
    // extent runs from 0 to 1e12 + 10 with cells of 1, which is far more columns than 32 bits can
    // count. The grid of zero width has left and right both at 5.
    const Case cases[] = {
        {"cells of 0.5 against 0.52", ipfFloat, ipfFloat, CRect2D(0, 5, 5, 0), CRect2D(0, 5.2, 5.2, 0), 10, 10, 10, 10,
         all, 1, kCells, 2, true},
        {"cells of 30 against 40", ipfFloat, ipfFloat, CRect2D(0, 300, 300, 0), CRect2D(0, 400, 400, 0), 10, 10, 10, 10,
         all, 1, "differ in size by more than 1 %", 2, true},
        {"the same width, another height", ipfFloat, ipfFloat, CRect2D(0, 10, 10, 0), CRect2D(0, 20, 10, 0), 10, 10, 10,
         10, all, 1, "(1 x 1) and \"B\" (1 x 2) differ in size", 2, true},
        {"3200 with 6400", ipfFloat, ipfDouble, CRect2D(0, 10, 10, 0), CRect2D(0, 10, 10, 0), 10, 10, 10, 10, all, 1,
         "the cell formats of \"A\" (3200) and \"B\" (6400) differ", 2, true},
        {"format 32", ipf32Bit, ipf32Bit, CRect2D(0, 10, 10, 0), CRect2D(0, 10, 10, 0), 10, 10, 10, 10, all, 1,
         "the cell format 32 of \"A\" and \"B\" is not one of float cells (3200) or double cells (6400)", 8, true},
        {"georeferences that do not meet", ipfFloat, ipfFloat, CRect2D(0, 10, 10, 0), CRect2D(20, 10, 30, 0), 10, 10,
         10, 10, {Clip}, 1, nullptr, 0, true},
        // (for the clip such a grid shares no area with the other)
        {"a georeference of zero width", ipfFloat, ipfFloat, CRect2D(5, 10, 5, 0), CRect2D(0, 10, 10, 0), 10, 10, 10,
         10, {Erase, Identity, Union}, 1, "\"A\" has no cells, or its georeference has no area", 2, true},
        {"a georeference of zero width", ipfFloat, ipfFloat, CRect2D(5, 10, 5, 0), CRect2D(0, 10, 10, 0), 10, 10, 10,
         10, {Clip}, 1, nullptr, 0, true},
        {"a union too large to address", ipfFloat, ipfFloat, CRect2D(0, 10, 10, 0), CRect2D(1e12, 10, 1e12 + 10, 0),
         10, 10, 10, 10, {Union}, 1, "the result of \"A\" and \"B\" is too large to address in cells", 2, false},
        {"a factor that is not a number", ipfFloat, ipfFloat, CRect2D(0, 10, 10, 0), CRect2D(0, 10, 10, 0), 10, 10, 10,
         10, weighing, nan, "the factor is not a finite number", 2, false},
        {"an infinite factor", ipfFloat, ipfFloat, CRect2D(0, 10, 10, 0), CRect2D(0, 10, 10, 0), 10, 10, 10, 10,
         weighing, -inf, "the factor is not a finite number", 2, false},
    };
    for (const Case& c : cases) {
        for (Op op : c.ops) {
            SCOPED_TRACE(testing::Message() << c.what << " / " << OpName(op));
            // Each run gets its own engine, so a Result left behind by one operation could not
            // hide in the next check.
            TestEngine e{CTvDataSourceStorage::ekQDB, false};
            CDatasetRaster* A = MakeGrid(e, "A", c.formatA, c.wA, c.hA, 4, c.geoA, Constant(1));
            CDatasetRaster* B = MakeGrid(e, "B", c.formatB, c.wB, c.hB, 4, c.geoB, Constant(1));
            ASSERT_TRUE(A && B);
            // The captures start after the grids are made, so reports from the set-up do not enter
            // the counts.
            ErrorCapture errors;
            LogCapture log;
            CTvOverlayAnalyst a;
            EXPECT_EQ(RunOp(a, op, A, B, e.Source(), "Result", c.factor), nullptr);
            // A null return alone would not show that the refusal came before the dataset was
            // created, so the name is looked up as well.
            EXPECT_EQ(e->GetDataset("Result"), nullptr);
            // Cases without a reason are those of the clip whose grids share no area. They end
            // here, before the log checks, which need the reason's text.
            if (!c.reason) {
                ASSERT_EQ(errors.Count(), 1);
                EXPECT_EQ(errors.Last().id, 13152u);
                EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
                EXPECT_EQ(log.Count(), 0);
                continue;
            }
            if (c.bPosts) {
                ASSERT_EQ(errors.Count(), 1);
                EXPECT_EQ(errors.Last().id, 13152u);
                EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
            } else {
                EXPECT_EQ(errors.Count(), 0);
            }
            ASSERT_EQ(log.Count(), 1);
            const LogCapture::Item item = log.Last();
            // The item of a refusal that posts 13152 carries its id; one
            // logged alone carries none.
            EXPECT_EQ(item.id, c.bPosts ? 13152u : 0u);
            EXPECT_EQ(item.level, c.level);
            EXPECT_EQ(item.unit, CString("TvOverlayAnalyst"));
            // The reason is a part of the item's text, so the wording around it may change without
            // breaking the test.
            EXPECT_NE(std::string(item.text).find(c.reason), std::string::npos) << item.text;
        }
    }
    // Erase does not use the factor: one that is not a number is no reason
    // to refuse it.
    {
        TestEngine e{CTvDataSourceStorage::ekQDB, false};
        CDatasetRaster* A = MakeGrid(e, "A", ipfFloat, 4, 4, 4, CRect2D(0, 4, 4, 0), Constant(1));
        // B covers 2 x 2 cells in the lower left corner of A, so the grids fit and the factor is
        // the one unusual argument.
        CDatasetRaster* B = MakeGrid(e, "B", ipfFloat, 2, 2, 4, CRect2D(0, 2, 2, 0), Constant(1));
        LogCapture log;
        CTvOverlayAnalyst a;
        EXPECT_NE(RunOp(a, Erase, A, B, e.Source(), "Result", nan), nullptr);
        EXPECT_EQ(log.Count(), 0);
    }
    // Null arguments: nothing reported.
    TestEngine e{CTvDataSourceStorage::ekQDB, false};
    CDatasetRaster* A = MakeGrid(e, "A", ipfFloat, 4, 4, 4, CRect2D(0, 4, 4, 0), Constant(1));
    ErrorCapture errors;
    LogCapture log;
    CTvOverlayAnalyst a;
    EXPECT_EQ(RunOp(a, Union, A, nullptr, e.Source(), "Result", 1), nullptr);
    EXPECT_EQ(RunOp(a, Clip, A, A, nullptr, "Result", 1), nullptr);
    // Neither count can be negative, so a sum of 0 means that both are 0.
    EXPECT_EQ(errors.Count() + log.Count(), 0);
}

// ---------------------------------------------------------------------------
// Extents
// ---------------------------------------------------------------------------
TEST(OverlayGrid, ExtentsAndFillsOfTheFourOperations)
{
    const double nv = kNoValue;
    // An operation with its operands, the georeference expected of the result, and a function that
    // gives the expected value of each result cell. The functions capture nv, a and b by
    // reference, which holds because the cases do not outlive this test.
    struct Case {
        const char* what;
        Op op;
        CRect2D geoA, geoB;
        long wA, hA, wB, hB;
        CRect2D extent;  // of the result
        // The expected cell at (column, row) of the result.
        std::function<double(long, long)> cell;
    };
    // A's cells are 1000 x row + column, B's 500000 + the same; factor 1.
    const auto a = [](long c, long r) { return 1000.0 * r + c; };
    // The offset of 500000 makes each value tell which grid and which cell it came from. A sum
    // such as 503003 can be read back as b(0, 0) plus a(3, 3), so a shift by one row or column
    // shows up as a wrong number.
    const auto b = [](long c, long r) { return 500000 + 1000.0 * r + c; };
    // Rows count down from the top edge. In the first case B's left edge is 3 and its top is 7
    // against A's 10, so B starts at column 3 and row 10 - 7 = 3; being 3 x 2 cells, it covers
    // columns 3 to 5 and rows 3 and 4. In the disjoint union A fills columns 0 to 3, B starts at
    // column 6, and the cells that neither covers hold the no-value.
    const Case cases[] = {
        {"erase, B in the middle of A", Erase, CRect2D(0, 10, 10, 0), CRect2D(3, 7, 6, 5), 10, 10, 3, 2,
         CRect2D(0, 10, 10, 0), [&](long c, long r) { return r >= 3 && r < 5 && c >= 3 && c < 6 ? nv : a(c, r); }},
        {"erase, A inside B", Erase, CRect2D(2, 8, 6, 4), CRect2D(0, 10, 10, 0), 4, 4, 10, 10, CRect2D(2, 8, 6, 4),
         [&](long, long) { return nv; }},
        {"identity, B in the middle of A", Identity, CRect2D(0, 10, 10, 0), CRect2D(3, 7, 6, 5), 10, 10, 3, 2,
         CRect2D(0, 10, 10, 0),
         [&](long c, long r) { return r >= 3 && r < 5 && c >= 3 && c < 6 ? a(c, r) + b(c - 3, r - 3) : a(c, r); }},
        {"identity, disjoint", Identity, CRect2D(0, 10, 10, 0), CRect2D(20, 10, 30, 0), 10, 10, 10, 10,
         CRect2D(0, 10, 10, 0), a},
        {"erase, disjoint", Erase, CRect2D(0, 10, 10, 0), CRect2D(20, 10, 30, 0), 10, 10, 10, 10, CRect2D(0, 10, 10, 0),
         a},
        {"union, disjoint", Union, CRect2D(0, 4, 4, 0), CRect2D(6, 4, 8, 2), 4, 4, 2, 2, CRect2D(0, 4, 8, 0),
         [&](long c, long r) { return c < 4 ? a(c, r) : c >= 6 && r < 2 ? b(c - 6, r) : nv; }},
        {"union, A inside B", Union, CRect2D(2, 8, 6, 4), CRect2D(0, 10, 10, 0), 4, 4, 10, 10, CRect2D(0, 10, 10, 0),
         [&](long c, long r) {
             // The union has B's extent here, so B's cells keep their positions. A starts at
             // column 2 and at row 10 - 8 = 2, which is why its indexes are shifted back by 2.
             // Where A does not reach, B's value stands alone.
             return c >= 2 && c < 6 && r >= 2 && r < 6 ? a(c - 2, r - 2) + b(c, r) : b(c, r);
         }},
        {"clip, A inside B", Clip, CRect2D(2, 8, 6, 4), CRect2D(0, 10, 10, 0), 4, 4, 10, 10, CRect2D(2, 8, 6, 4),
         [&](long c, long r) { return a(c, r) + b(c + 2, r + 2); }},
        {"clip, B inside A", Clip, CRect2D(0, 10, 10, 0), CRect2D(3, 7, 6, 5), 10, 10, 3, 2, CRect2D(3, 7, 6, 5),
         [&](long c, long r) { return a(c + 3, r + 3) + b(c, r); }},
        // Offsets of 2.5 cells: 2.5 rounds to 3, -2.5 to -3. The result has
        // R(7.5) = 8 rows and columns, the last of which pairs no cell.
        {"clip, B 2.5 cells down and right", Clip, CRect2D(0, 10, 10, 0), CRect2D(2.5, 7.5, 12.5, -2.5), 10, 10, 10, 10,
         CRect2D(2.5, 7.5, 10, 0), [&](long c, long r) { return c < 7 && r < 7 ? a(c + 3, r + 3) + b(c, r) : nv; }},
        {"clip, B 2.5 cells up and left", Clip, CRect2D(0, 10, 10, 0), CRect2D(-2.5, 12.5, 7.5, 2.5), 10, 10, 10, 10,
         CRect2D(0, 10, 7.5, 2.5), [&](long c, long r) { return c < 7 && r < 7 ? a(c, r) + b(c + 3, r + 3) : nv; }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        TestEngine e{CTvDataSourceStorage::ekQDB, false};
        // Double cells and a factor of 1 keep the expected sums exact, so they can be compared for
        // equality.
        CDatasetRaster* A = MakeGrid(e, "A", ipfDouble, cs.wA, cs.hA, 4, cs.geoA, a);
        CDatasetRaster* B = MakeGrid(e, "B", ipfDouble, cs.wB, cs.hB, 4, cs.geoB, b);
        CTvOverlayAnalyst analyst;
        CDatasetRaster* out = RunOp(analyst, cs.op, A, B, e.Source(), "Result", 1);
        ASSERT_NE(out, nullptr);
        // The extent is the exact intersection and is not widened to whole cells. With B shifted
        // by 2.5 cells it is 7.5 wide, although the grid has 8 columns. The last of them would
        // need a column 7 + 3 = 10, which a grid of 10 columns does not have, so it holds the
        // no-value.
        EXPECT_EQ(out->GetGeoReference(), cs.extent);
        const auto cells = Cells(out);
        // The loops run over the size that the result reports, so the expected functions have to
        // answer for all of its cells, the unpaired last row and column included.
        const long w = static_cast<long>(out->Width()), h = static_cast<long>(out->Height());
        for (long r = 0; r < h; ++r)
            for (long c = 0; c < w; ++c)
                EXPECT_EQ(cells[r][c], cs.cell(c, r)) << c << "," << r;
    }
}

// The operands are closed after they are filled, so the operation has to open them itself. It must
// not close them again when it is done, and the value 2 x 0.5 + 10 = 11 shows that their cells
// were really read.
TEST(OverlayGrid, ClosedGridsAreOpenedAndLeftOpen)
{
    TestEngine e{CTvDataSourceStorage::ekQDB, false};
    const CRect2D geo(0, 4, 4, 0);
    CDatasetRaster* A = MakeGrid(e, "A", ipfFloat, 4, 4, 2, geo, Constant(2));
    CDatasetRaster* B = MakeGrid(e, "B", ipfFloat, 4, 4, 4, geo, Constant(10));
    A->Close();
    B->Close();
    CTvOverlayAnalyst a;
    CDatasetRaster* out = RunOp(a, Identity, A, B, e.Source(), "Result", 0.5);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(A->IsOpen() && B->IsOpen());
    EXPECT_EQ(out->GetValue(3, 3), 11.0);
}

// ---------------------------------------------------------------------------
// Progress and failures
// ---------------------------------------------------------------------------
TEST(OverlayGrid, OnlyTheClipCanBeCancelled)
{
    // B lies exactly over A, so every cell of the result is either 11 or, for the erase, empty.
    const CRect2D geo(0, 10, 10, 0);
    for (Op op : {Clip, Erase, Identity, Union}) {
        SCOPED_TRACE(OpName(op));
        TestEngine e{CTvDataSourceStorage::ekQDB, false};
        // Other block sizes: the row walk, one position per row.
        CDatasetRaster* A = MakeGrid(e, "A", ipfFloat, 10, 10, 4, geo, Constant(2));
        CDatasetRaster* B = MakeGrid(e, "B", ipfFloat, 10, 10, 8, geo, Constant(10));
        tvtest::ProgressRecorder recorder;
        // The recorder asks for the cancel in all four runs. What differs is whether the operation
        // ever looks at the request.
        recorder.CancelAfterPositions(2);
        CTvOverlayAnalyst a;
        CDatasetRaster* out = RunOp(a, op, A, B, e.Source(), "Result", 0.5);
        // The titles stand in the order of Op, which is their index. Each run must show exactly
        // one title and one message.
        static const char* const titles[] = {"裁剪数据集...", "擦除数据集...", "数据集同一运算...", "合并数据集..."};
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString(titles[op])}));
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("正在处理...")}));
        if (op == Clip) {
            // Cancelled after the second row: null, and the partly filled
            // result stays, finished.
            EXPECT_EQ(out, nullptr);
            // The partly filled result is found by its name, because the clip returned null. The
            // cast gives null for anything but a raster, which the assertion catches.
            auto* left = dynamic_cast<CDatasetRaster*>(e->GetDataset("Result"));
            ASSERT_NE(left, nullptr);
            // Cell (0, 0) belongs to the first row, which was written before the cancel.
            EXPECT_EQ(left->GetValue(0, 0), 11.0);
            EXPECT_EQ(left->GetGeoReference(), geo);
        } else {
            ASSERT_NE(out, nullptr);
            // Zero queries prove that these operations never ask for a cancel; finishing alone
            // would not show that. The last cell and the closing position of 100 then confirm that
            // the run went to its end.
            EXPECT_EQ(recorder.CancelQueries(), 0);
            EXPECT_EQ(out->GetValue(9, 9), op == Erase ? kNoValue : 11.0);
            EXPECT_EQ(recorder.Positions().back(), 100);
        }
    }
}

TEST(OverlayGrid, ABlockThatCannotBeLoadedOrStoredLeavesNoResult)
{
    const CRect2D geo(0, 8, 8, 0);
    // The two failures strike on different sides, one while operand cells are read and one while
    // cells are stored. Each is tried with equal and with different block sizes, since those take
    // separate paths through the operation.
    for (const char* failure : {"LoadBlock", "SaveBlock"}) {
        for (long blockB : {4L, 8L}) {  // the block walk and the row walk
            SCOPED_TRACE(testing::Message() << failure << " B's blocks " << blockB);
            TestEngine e{CTvDataSourceStorage::ekQDB, false};
            CDatasetRaster* A = MakeGrid(e, "A", ipfFloat, 8, 8, 4, geo, Constant(2));
            CDatasetRaster* B = MakeGrid(e, "B", ipfFloat, 8, 8, blockB, geo, Constant(10));
            // Armed after both grids are made, because making them stores blocks too and would use
            // the failure up.
            e.FailOperation(failure, 1);
            CTvOverlayAnalyst a;
            CDatasetRaster* out = RunOp(a, Identity, A, B, e.Source(), "Result", 0.5);
            // Cleared before the checks, so that a failure still armed cannot disturb them.
            e.ClearFailures();
            EXPECT_EQ(out, nullptr);
            // Unlike the cancelled clip, which keeps its partly filled result, a failed run must
            // remove the dataset that it had begun.
            EXPECT_EQ(e->GetDataset("Result"), nullptr);
            EXPECT_EQ(e->IsTransStarted(), 0);  // the run's own transaction ended
        }
    }
}

}  // namespace
