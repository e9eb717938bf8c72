// Colour bands of 24-bit images through the reference engine: one band from
// a raw band file or an 8-bit raster, the refusals, and building an image
// from three rasters.
#include "support/TvTestImgFile.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvDataSource.h"
#include "tvbase/ImgScanLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tvtest::MakeRaster;
using Bgr = std::array<int, 3>;  // bytes 0, 1, 2 of a 24-bit cell

// A 24-bit image of w × h cells, every cell holding the bytes given.
CDatasetRaster* Image24(CTvSqliteDataSource* src, const char* name, long w, long h, Bgr cell)
{
    // The final 4 gives blocks four cells wide, so an image up to 4 cells wide and high sits in
    // one block, while a row of 5 or 6 cells crosses into a second.
    CDatasetRaster* p = MakeRaster(src, name, CElemDatasetInfo::Image, ipf24Bit, w, h, 4);
    if (!p)
        return nullptr;
    // One scan line is filled once and then written to all h rows, which is enough because the
    // cells are identical.
    CImgScanLine line(ipf24Bit, w);
    // Cells are packed three bytes apart with b as the offset inside the cell, so cell 2, byte 1
    // lands at index 7.
    for (long k = 0; k < w; ++k)
        for (int b = 0; b < 3; ++b)
            line.GetData()[3 * k + b] = static_cast<BYTE>(cell[static_cast<size_t>(b)]);
    for (long r = 0; r < h; ++r)
        EXPECT_TRUE(p->SetScanLine(r, line));
    // Dropping the cached blocks makes later reads load them again, so a test starts from stored
    // data and not from what this helper left in memory.
    p->ReleaseAllBlock();
    return p;
}

// An 8-bit raster whose cell (x, y) holds value(x, y).
CDatasetRaster* Band(CTvSqliteDataSource* src, const char* name, long w, long h, int (*value)(long, long),
                     ImgPixelFormat f = ipf8Bit)
{
    // The format defaults to 8-bit; passing another one, such as ipf16Bit, gives a raster of the
    // right size that a band setter must still turn down.
    CDatasetRaster* p = MakeRaster(src, name, CElemDatasetInfo::Image, f, w, h, 4);
    if (!p)
        return nullptr;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            p->SetValue(static_cast<unsigned long>(x), static_cast<unsigned long>(y), value(x, y));
    p->ReleaseAllBlock();
    return p;
}

// Reads the whole row y and picks three bytes out of it, in stored order. The tests below fix that
// order as blue, green, red.
Bgr CellAt(CDatasetRaster* p, long x, long y)
{
    CImgScanLine line;
    EXPECT_TRUE(p->GetScanLine(y, line, 0));
    const BYTE* c = line.GetData() + 3 * x;
    return Bgr{c[0], c[1], c[2]};
}

// Cells come out row by row, x running fastest, so the result can be compared with a plain vector
// of width × height cells.
std::vector<Bgr> AllCells(CDatasetRaster* p)
{
    std::vector<Bgr> v;
    for (long y = 0; y < static_cast<long>(p->Height()); ++y)
        for (long x = 0; x < static_cast<long>(p->Width()); ++x)
            v.push_back(CellAt(p, x, y));
    return v;
}

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write; its
    // result counts too, since buffered bytes may only fail to reach the disk at that point.
    return std::fclose(f) == 0 && ok;
}

// The order matters: 2 minus the enumerator is the byte a band occupies in a cell, so Red (0) is
// byte 2, Green (1) is byte 1 and Blue (2) is byte 0.
enum Which { Red, Green, Blue };

// Passes on the setter's result, which the tests expect to be 1 when the band was stored and 0
// when it was refused.
int SetFromFile(CDatasetRaster* p, Which w, const std::string& path,
                CDatasetRaster::BandType t = CDatasetRaster::btRawByte)
{
    const CString file(path.c_str());
    return w == Red ? p->SetRedBand(file, t) : w == Green ? p->SetGreenBand(file, t) : p->SetBlueBand(file, t);
}

int SetFromRaster(CDatasetRaster* p, Which w, CDatasetRaster* band)
{
    return w == Red ? p->SetRedBand(band) : w == Green ? p->SetGreenBand(band) : p->SetBlueBand(band);
}

TEST(RasterBands, ABandFileFillsOneByteOfEveryCell)
{
    struct Case {
        Which band;
        Bgr want;
    };
    // Each case replaces one byte with 200 and keeps the other two from {10, 20, 30}; Red changes
    // the last byte, Blue the first.
    const Case cases[] = {{Red, {10, 20, 200}}, {Green, {10, 200, 30}}, {Blue, {200, 20, 30}}};
    tvtest::ScratchDir dir;
    const std::string path = dir.Path("band.raw");
    // A raw band file is one byte per cell with no header, so 6 × 5 cells need exactly 30 bytes.
    ASSERT_TRUE(WriteBytes(path, std::vector<unsigned char>(6 * 5, 200)));
    for (const Case& c : cases) {
        // A new engine for each case gives a fresh image; with a shared one, the byte set by the
        // previous case would still be there and break the comparison.
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetRaster* img = Image24(engine.Source(), "I", 6, 5, Bgr{10, 20, 30});
        ASSERT_NE(nullptr, img);
        ASSERT_EQ(1, SetFromFile(img, c.band, path));
        EXPECT_EQ(std::vector<Bgr>(30, c.want), AllCells(img)) << c.band;
    }
}

TEST(RasterBands, BandFileSamplesGoToTheirCells)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Wider than one block, so that rows span blocks.
    CDatasetRaster* img = Image24(engine.Source(), "I", 6, 5, Bgr{1, 2, 3});
    ASSERT_NE(nullptr, img);
    std::vector<unsigned char> bytes;
    // The samples run from 100 to 129, all different and all within a byte, so a sample put in the
    // wrong cell shows up.
    for (int i = 0; i < 30; ++i)
        bytes.push_back(static_cast<unsigned char>(100 + i));
    tvtest::ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("b.raw"), bytes));
    ASSERT_EQ(1, SetFromFile(img, Green, dir.Path("b.raw")));
    // Without this the check could be met from cached blocks; releasing them makes it cover what
    // was stored.
    img->ReleaseAllBlock();
    // File rows follow each other without padding: cell (0, 1) takes sample 6, value 106, and cell
    // (5, 4) takes sample 29, value 129.
    for (long y = 0; y < 5; ++y)
        for (long x = 0; x < 6; ++x)
            EXPECT_EQ((Bgr{1, 100 + static_cast<int>(y * 6 + x), 3}), CellAt(img, x, y)) << x << "," << y;
}

TEST(RasterBands, BandFilesThatDoNotFitAreRefused)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* img = Image24(engine.Source(), "I", 4, 3, Bgr{10, 20, 30});
    CDatasetRaster* grey = Band(engine.Source(), "G", 4, 3, [](long, long) { return 7; });
    // The grid has the same size and 24-bit format as the image, so only its dataset type can
    // cause the refusal.
    CDatasetRaster* grid = MakeRaster(engine.Source(), "R", CElemDatasetInfo::Grid, ipf24Bit, 4, 3, 4);
    ASSERT_NE(nullptr, img);
    ASSERT_NE(nullptr, grid);
    tvtest::ScratchDir dir;
    const std::string fits = dir.Path("fits.raw"), shorter = dir.Path("short.raw"), longer = dir.Path("long.raw");
    // The 4 × 3 image needs 12 bytes; the other two files miss that by one byte on either side, so
    // the size has to match exactly.
    ASSERT_TRUE(WriteBytes(fits, std::vector<unsigned char>(12, 200)));
    ASSERT_TRUE(WriteBytes(shorter, std::vector<unsigned char>(11, 200)));
    ASSERT_TRUE(WriteBytes(longer, std::vector<unsigned char>(13, 200)));
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    EXPECT_EQ(0, SetFromFile(img, Red, shorter));
    EXPECT_EQ(0, SetFromFile(img, Green, longer));
    EXPECT_EQ(0, SetFromFile(img, Blue, dir.Path("missing.raw")));
    // The file itself fits here, which leaves the band type as the only reason to refuse.
    EXPECT_EQ(0, SetFromFile(img, Red, fits, static_cast<CDatasetRaster::BandType>(1)));
    EXPECT_EQ(0, SetFromFile(grey, Red, fits));  // not 24-bit
    EXPECT_EQ(0, SetFromFile(grid, Red, fits));  // not an image
    // One check after all the refusals is enough: a partial write by any of them would leave a 200
    // in some cell.
    EXPECT_EQ(std::vector<Bgr>(12, (Bgr{10, 20, 30})), AllCells(img));
    // These refusals are reported through the return value alone, with no error raised and nothing
    // logged.
    EXPECT_EQ(0, errors.Count());
    EXPECT_EQ(0, log.Count());
}

TEST(RasterBands, ABandRasterFillsOneByteWithProgress)
{
    const Which bands[] = {Red, Green, Blue};
    for (Which w : bands) {
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetRaster* img = Image24(engine.Source(), "I", 5, 3, Bgr{10, 20, 30});
        CDatasetRaster* band = Band(engine.Source(), "B", 5, 3, [](long x, long y) { return static_cast<int>(40 + y * 5 + x); });
        ASSERT_NE(nullptr, band);
        tvtest::ProgressRecorder progress;
        ASSERT_EQ(1, SetFromRaster(img, w, band));
        // Progress starts at 0 and moves once per row, rounded to the nearest percent: with three
        // rows, 1/3 gives 33 and 2/3 gives 67.
        EXPECT_EQ((std::vector<int>{0, 33, 67, 100}), progress.Positions());
        EXPECT_EQ(CString("正在进行影像处理..."), progress.Titles().at(0));
        img->ReleaseAllBlock();
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x) {
                Bgr want{10, 20, 30};
                // Only the byte of the band being set changes. For Red at cell (4, 2) that is byte
                // 2, with value 40 + 2 × 5 + 4 = 54.
                want[static_cast<size_t>(2 - static_cast<int>(w))] = static_cast<int>(40 + y * 5 + x);
                EXPECT_EQ(want, CellAt(img, x, y)) << w << " " << x << "," << y;
            }
        // The setter leaves both rasters open, so the caller can go on using them.
        EXPECT_TRUE(img->IsOpen());
        EXPECT_TRUE(band->IsOpen());
    }
}

TEST(RasterBands, BandRastersThatDoNotFitAreRefused)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* img = Image24(engine.Source(), "I", 4, 3, Bgr{10, 20, 30});
    CDatasetRaster* wide = Band(engine.Source(), "W", 5, 3, [](long, long) { return 1; });
    CDatasetRaster* tall = Band(engine.Source(), "T", 4, 4, [](long, long) { return 1; });
    // The size matches the image, so this one can only be refused for its 16-bit cells.
    CDatasetRaster* deep = Band(engine.Source(), "D", 4, 3, [](long, long) { return 1; }, ipf16Bit);
    CDatasetRaster* grey = Band(engine.Source(), "G", 4, 3, [](long, long) { return 1; });
    // The cast picks the raster overload, since the setter also has one that takes a file name.
    EXPECT_EQ(0, img->SetGreenBand(static_cast<CDatasetRaster*>(nullptr)));
    EXPECT_EQ(0, img->SetGreenBand(wide));
    EXPECT_EQ(0, img->SetGreenBand(tall));
    EXPECT_EQ(0, img->SetGreenBand(deep));
    // As a source this raster would qualify, being 8-bit and of equal size, so the refusal comes
    // from the target's format.
    EXPECT_EQ(0, grey->SetRedBand(grey));  // an 8-bit target
    EXPECT_EQ(std::vector<Bgr>(12, (Bgr{10, 20, 30})), AllCells(img));
}

TEST(RasterBands, ABandRowThatCannotBeReadIsNotWrittenBack)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* img = Image24(engine.Source(), "I", 4, 3, Bgr{10, 20, 30});
    CDatasetRaster* band = Band(engine.Source(), "B", 4, 3, [](long, long) { return 99; });
    ASSERT_NE(nullptr, band);
    // The image's one block is in its cache; the band's next load fails.
    band->ReleaseAllBlock();
    CImgScanLine probe;
    // Reading a row first puts the image's block in the cache. Otherwise the single failure armed
    // next could be spent on loading the image and not the band.
    ASSERT_TRUE(img->GetScanLine(0, probe, 0));
    engine.FailOperation("LoadBlock", 1);
    EXPECT_EQ(0, img->SetRedBand(band));
    // The failure has to be cleared before the cells are read back, because that read may load
    // blocks as well.
    engine.ClearFailures();
    EXPECT_EQ(std::vector<Bgr>(12, (Bgr{10, 20, 30})), AllCells(img));
}

// ---------------------------------------------------------------------------
// CombineBand
// ---------------------------------------------------------------------------
TEST(RasterCombineBand, ThreeRastersBecomeTheColourBytes)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* r = Band(engine.Source(), "R", 2, 2, [](long x, long y) { return static_cast<int>(200 + y * 2 + x); });
    CDatasetRaster* g = Band(engine.Source(), "G", 2, 2, [](long x, long y) { return static_cast<int>(100 + y * 2 + x); });
    CDatasetRaster* b = Band(engine.Source(), "B", 2, 2, [](long x, long y) { return static_cast<int>(10 + y * 2 + x); });
    ASSERT_NE(nullptr, b);
    // Only the red source gets this rectangle, so finding it on the result shows that the
    // georeference is taken from the first raster.
    r->SetGeoReference(CRect2D(100, 220, 120, 200));
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(1, engine->CombineBand("RGB", r, g, b));
    // CombineBand returns only a status, so the new raster is fetched by the name it was given.
    auto* out = dynamic_cast<CDatasetRaster*>(engine->GetDataset("RGB"));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(ipf24Bit, out->GetPixelFormat());
    EXPECT_EQ(CElemDatasetInfo::Image, out->GetType());
    EXPECT_EQ(CRect2D(100, 220, 120, 200), out->GetGeoReference());
    for (long y = 0; y < 2; ++y)
        for (long x = 0; x < 2; ++x) {
            const int i = static_cast<int>(y * 2 + x);
            // The arguments go in as red, green, blue but the bytes are stored the other way
            // round: cell (1, 1) has i = 3 and holds {13, 103, 203}.
            EXPECT_EQ((Bgr{10 + i, 100 + i, 200 + i}), CellAt(out, x, y)) << x << "," << y;
        }
    EXPECT_EQ((std::vector<int>{0, 50, 100}), progress.Positions());
    EXPECT_TRUE(r->IsOpen() && g->IsOpen() && b->IsOpen());
}

TEST(RasterCombineBand, AnEmptyGeoreferenceGivesTheCellRectangle)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* r = Band(engine.Source(), "R", 3, 2, [](long, long) { return 1; });
    CDatasetRaster* g = Band(engine.Source(), "G", 3, 2, [](long, long) { return 2; });
    CDatasetRaster* b = Band(engine.Source(), "B", 3, 2, [](long, long) { return 3; });
    ASSERT_NE(nullptr, b);
    // This rectangle has no width and no height, which counts as empty even though its corner is
    // not at the origin.
    r->SetGeoReference(CRect2D(5, 5, 5, 5));
    ASSERT_EQ(1, engine->CombineBand("RGB", r, g, b));
    auto* out = dynamic_cast<CDatasetRaster*>(engine->GetDataset("RGB"));
    ASSERT_NE(nullptr, out);
    // The substitute spans the cells themselves: x from 0 to the width 3, and y from the height 2
    // down to 0.
    EXPECT_EQ(CRect2D(0, 2, 3, 0), out->GetGeoReference());
}

TEST(RasterCombineBand, RefusalsLeaveNothingBehind)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* r = Band(engine.Source(), "R", 3, 2, [](long, long) { return 1; });
    CDatasetRaster* g = Band(engine.Source(), "G", 3, 2, [](long, long) { return 2; });
    CDatasetRaster* b = Band(engine.Source(), "B", 3, 2, [](long, long) { return 3; });
    CDatasetRaster* wide = Band(engine.Source(), "W", 4, 2, [](long, long) { return 3; });
    CDatasetRaster* tall = Band(engine.Source(), "T", 3, 3, [](long, long) { return 3; });
    ASSERT_NE(nullptr, tall);
    // Taken once all the sources exist, so any dataset left over from a refused call would make
    // the final count differ.
    const long count = engine->GetDatasetCount();
    EXPECT_EQ(0, engine->CombineBand("G", r, g, b));  // a name taken
    EXPECT_EQ(CTvDataSource::neTaken, engine->GetLastNameError());
    // The mismatch is tried in each position, by width in the second and third and by height in
    // the third and first, so comparing only one pair of sources would not pass.
    EXPECT_EQ(0, engine->CombineBand("X1", r, wide, b));
    EXPECT_EQ(0, engine->CombineBand("X2", r, g, wide));
    EXPECT_EQ(0, engine->CombineBand("X3", r, g, tall));
    EXPECT_EQ(0, engine->CombineBand("X4", tall, g, b));
    EXPECT_EQ(0, engine->CombineBand("X5", r, nullptr, b));
    // The inputs are valid from here on; this call fails while the output raster is being created,
    // the next one while source rows are being read.
    engine.FailOperation("CreateDatasetRaster", 1);
    EXPECT_EQ(0, engine->CombineBand("X6", r, g, b));
    engine.ClearFailures();
    // A source row that cannot be read.
    b->ReleaseAllBlock();
    engine.FailOperation("LoadBlock");
    EXPECT_EQ(0, engine->CombineBand("X7", r, g, b));
    engine.ClearFailures();
    EXPECT_EQ(count, engine->GetDatasetCount());
}

}  // namespace
