// Cells as colours and values, scan lines, the no-value and Z range, and the
// georeference transforms, driven through the reference engine.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"
#include "tvbase/ImgScanLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using tvtest::EngineRaster;
using tvtest::MakeRaster;

// Checks how cells turn into colours, typed values and scan lines, and how map coordinates turn
// into cells. GoogleTest builds a new fixture for each test, so every test starts with an empty
// engine and makes its rasters in it through Src under names of their own. Most tests write
// through one access path and read through another, for instance a colour in and a palette index
// out, so that the stored form is checked as well as the round trip. Refusals are followed through
// captured errors and logs, return values and the state left behind.
class RasterCells : public ::testing::Test {
protected:
    RasterCells() : engine(CTvDataSourceStorage::ekQDB, false) {}
    CTvSqliteDataSource* Src() { return engine.Source(); }
    // Owns the data source that the rasters are made in. The tests do not delete the rasters they
    // get.
    tvtest::TestEngine engine;
};

TEST_F(RasterCells, CellsOutsideTheRaster)
{
    tvtest::ErrorCapture errors;
    CDatasetRaster* p = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf24Bit, 10, 6, 4);
    // Width and height are the first invalid indexes. Reads there give white without an error,
    // while a write reports one.
    EXPECT_EQ(0xFFFFFF, p->GetPixel(10, 0));
    EXPECT_EQ(0xFFFFFF, p->GetPixel(0, 6));
    EXPECT_EQ(0, errors.Count());
    p->SetPixel(10, 0, 0x123456);
    ASSERT_EQ(1, errors.Count());
    EXPECT_EQ(13103u, errors.Last().id);
    EXPECT_EQ(CString("TvDatasetRaster"), errors.Last().unit);
    // The bounds are checked before a block is fetched, so nothing was loaded.
    EXPECT_EQ(0, EngineRaster(p)->GetLoadCount());
    // Typed getters answer the background colour for images...
    EXPECT_DOUBLE_EQ(16777215.0, p->GetValue(11, 0));
    // White, 0xFFFFFF, is cut to the width of the type: the low byte is 0xFF, and the low word
    // 0xFFFF is -1 as a signed short.
    EXPECT_EQ(0xFF, p->GetByteValue(11, 0));
    EXPECT_EQ(-1, p->GetShortValue(11, 0));
    // ... and the no-value for grids.
    CDatasetRaster* g = MakeRaster(Src(), "Grd", CElemDatasetInfo::Grid, ipfLong, 3, 3, 4);
    EXPECT_EQ(-9999, g->GetLongValue(3, 0));
    EXPECT_FLOAT_EQ(-9999.0f, g->GetFloatValue(0, 3));
    // -9999 ends in the bytes D8 F1, so a byte getter yields 0xF1, 241.
    EXPECT_EQ(static_cast<unsigned char>(-9999 & 0xFF), g->GetByteValue(5, 5));
}

TEST_F(RasterCells, PaletteColours)
{
    // 8 bits with two entries: a value past them reads as grey.
    CDatasetRaster* p8 = MakeRaster(Src(), "P8", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4, CElemDataEnc::encNone,
                                    {{0, 0, 255, 0}, {255, 0, 0, 0}});
    p8->SetByteValue(1, 1, 5);
    EXPECT_EQ(0x050505, p8->GetPixel(1, 1));
    // Entries hold blue, green, red: entry 0 is red, entry 1 blue.
    p8->SetByteValue(2, 2, 0);
    EXPECT_EQ(static_cast<long>(RGB(255, 0, 0)), p8->GetPixel(2, 2));
    // No entry equals this blue. Entry 1 with blue 255 is only 5 away, so its index is stored.
    p8->SetPixel(3, 3, RGB(0, 0, 250));
    EXPECT_EQ(1, p8->GetByteValue(3, 3));

    // 1 bit with (white, black): light grey stores 0, dark grey 1.
    CDatasetRaster* p1 = MakeRaster(Src(), "P1", CElemDatasetInfo::Image, ipf1Bit, 16, 2, 8, CElemDataEnc::encNone,
                                    {{255, 255, 255, 0}, {0, 0, 0, 0}});
    // 200 is 55 away from white and 200 from black; 20 is nearer to black. The grey itself is
    // lost, so the reads below return the pure palette colours.
    p1->SetPixel(0, 0, RGB(200, 200, 200));
    p1->SetPixel(1, 0, RGB(20, 20, 20));
    EXPECT_EQ(0, p1->GetBitValue(0, 0));
    EXPECT_EQ(1, p1->GetBitValue(1, 0));
    EXPECT_EQ(0xFFFFFF, p1->GetPixel(0, 0));
    EXPECT_EQ(0x000000, p1->GetPixel(1, 0));

    // 4 bits where entries 0 and 3 both equal the colour: 3 is taken.
    CDatasetRaster* p4 = MakeRaster(Src(), "P4", CElemDatasetInfo::Image, ipf4Bit, 4, 4, 4, CElemDataEnc::encNone,
                                    {{10, 20, 30, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {10, 20, 30, 0}});
    p4->SetPixel(0, 0, RGB(30, 20, 10));
    EXPECT_EQ(3, p4->GetFBitValue(0, 0));

    // 1 bit without a palette: black and white.
    CDatasetRaster* bw = MakeRaster(Src(), "BW", CElemDatasetInfo::Image, ipf1Bit, 8, 1, 8);
    // A set bit is white here, the reverse of the palette above, where 1 meant black. The
    // unwritten cell (3, 0) holds 0 and reads as black.
    bw->SetBitValue(2, 0, 1);
    EXPECT_EQ(0xFFFFFF, bw->GetPixel(2, 0));
    EXPECT_EQ(0, bw->GetPixel(3, 0));
}

TEST_F(RasterCells, SixteenBitColoursRoundTripWithinTheirPrecision)
{
    CDatasetRaster* p = MakeRaster(Src(), "C16", CElemDatasetInfo::Image, ipf16Bit, 8, 8, 8);
    const unsigned long colours[] = {0x808080, 0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0xFEDCBA};
    // The same cell is reused for each colour, so a write must replace all bits of the previous
    // one.
    for (unsigned long c : colours) {
        p->SetPixel(1, 1, c);
        const unsigned long back = static_cast<unsigned long>(p->GetPixel(1, 1));
        for (int shift : {0, 8, 16}) {
            // Dropping the low three bits alone would turn 0xFF into 0xF8, 7 off and beyond the
            // limit of 4. The stored bits must therefore be scaled back to the full range on
            // reading.
            const int in = (c >> shift) & 0xFF, out = (back >> shift) & 0xFF;
            // Red and blue keep 5 bits, green 6.
            EXPECT_LE(std::abs(in - out), shift == 8 ? 2 : 4) << std::hex << c << " channel " << shift;
        }
    }
    // Red takes the high bits of the word, blue the low ones.
    p->SetPixel(2, 2, RGB(255, 0, 0));
    // The cast is needed because a short with its top bit set is negative. Full red is 31 << 11 =
    // 0xF800, full green 63 << 5 = 0x07E0 and full blue 31 = 0x001F.
    EXPECT_EQ(0xF800, static_cast<unsigned short>(p->GetShortValue(2, 2)));
    p->SetPixel(2, 2, RGB(0, 255, 0));
    EXPECT_EQ(0x07E0, static_cast<unsigned short>(p->GetShortValue(2, 2)));
    p->SetPixel(2, 2, RGB(0, 0, 255));
    EXPECT_EQ(0x001F, static_cast<unsigned short>(p->GetShortValue(2, 2)));
}

TEST_F(RasterCells, RealGridsColourTheirValues)
{
    CDatasetRaster* p = MakeRaster(Src(), "F", CElemDatasetInfo::Grid, ipfFloat, 4, 4, 4);
    EXPECT_EQ(0xFFFFFF, p->GetPixel(0, 0));  // a fresh grid holds the no-value
    p->SetFloatValue(1, 0, 100.0f);
    // Compared with the raster's own colour set, so the test does not depend on which colours that
    // set holds.
    EXPECT_EQ(static_cast<long>(p->m_gridColorset.GetColor(100.0)), p->GetPixel(1, 0));
    // Colours are not written into real grids.
    p->SetPixel(1, 0, 0);
    EXPECT_FLOAT_EQ(100.0f, p->GetFloatValue(1, 0));
}

TEST_F(RasterCells, NoValueMustSuitThePixelFormat)
{
    tvtest::LogCapture log;
    CDatasetRaster* p4 = MakeRaster(Src(), "N4", CElemDatasetInfo::Grid, ipf4Bit, 4, 4, 4);
    // Four bits hold 0 to 15, so 16 is refused and the former no-value stays, even though -9999
    // itself does not fit a 4-bit cell.
    p4->SetNoValue(16);
    EXPECT_EQ(-9999, p4->GetNoValue());
    ASSERT_TRUE(log.HasText("Setting NoValue failure", 4));
    EXPECT_EQ(CString("TvDatasetRaster"), log.Last().unit);
    p4->SetNoValue(15);
    EXPECT_EQ(15, p4->GetNoValue());
    CDatasetRaster* p16 = MakeRaster(Src(), "N16", CElemDatasetInfo::Grid, ipf16Bit, 4, 4, 4);
    // Sixteen-bit cells accept both the signed and the unsigned range, from -32768 to 65535. The
    // refused 65536 leaves the last accepted value in place.
    p16->SetNoValue(-32768);
    EXPECT_EQ(-32768, p16->GetNoValue());
    p16->SetNoValue(65535);
    EXPECT_EQ(65535, p16->GetNoValue());
    p16->SetNoValue(65536);
    EXPECT_EQ(65535, p16->GetNoValue());

    // A no-value inside a known Z range makes the extremes invalid.
    CDatasetRaster* pl = MakeRaster(Src(), "NL", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4);
    pl->SetMinZ(0);
    pl->SetMaxZ(100);
    // Set by hand before the no-value, so that the cleared flag below can be traced to
    // SetNoValue(50), which lies between 0 and 100.
    pl->GetDatasetInfo()->SetExtremumValid(1);
    pl->SetNoValue(50);
    EXPECT_FALSE(pl->GetDatasetInfo()->IsValidExtremum());
}

TEST_F(RasterCells, ZRangeIsFittedToThePixelFormat)
{
    // One conversion: the value given, the value expected back, and whether it goes through the
    // maximum or the minimum.
    struct Case {
        ImgPixelFormat format;
        double in;
        double stored;
        bool max;
    };
    // Integers drop the fraction towards zero and keep the low bits: 300.7 becomes 300 - 256 = 44,
    // -1 in four bits 15, 40000 becomes 40000 - 65536 = -25536, and -7.9 becomes -7. One bit
    // stores 1 for 0.5, but 1e-11 counts as zero. Float and double keep these values as they are.
    const Case cases[] = {
        {ipf8Bit, 300.7, 44, true}, {ipf1Bit, 0.5, 1, false}, {ipf1Bit, 1e-11, 0, false},
        {ipf4Bit, -1, 15, true},    {ipf16Bit, 40000, -25536, true}, {ipfLong, -7.9, -7, false},
        {ipfFloat, 1.25, 1.25, true}, {ipfDouble, -1e300, -1e300, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        CString name;
        name.Format("Z%d", n++);
        CDatasetRaster* p = MakeRaster(Src(), name, CElemDatasetInfo::Grid, c.format, 2, 2, 2);
        if (c.max) {
            p->SetMaxZ(c.in);
            EXPECT_DOUBLE_EQ(c.stored, p->GetMaxZ()) << c.format;
        } else {
            p->SetMinZ(c.in);
            EXPECT_DOUBLE_EQ(c.stored, p->GetMinZ()) << c.format;
        }
        EXPECT_TRUE(p->IsModified());
    }
}

TEST_F(RasterCells, ScanLinesAcrossBlocks)
{
    for (ImgPixelFormat f : {ipf1Bit, ipf4Bit, ipf8Bit, ipf24Bit, ipfDouble}) {
        CString name;
        name.Format("S%d", static_cast<int>(f));
        // 21 cells in blocks of 8: the last block is partial. Cells never
        // written are 0 in an image.
        CDatasetRaster* p = MakeRaster(Src(), name, CElemDatasetInfo::Image, f, 21, 9, 8);
        // The values alternate 1, 0, 1, 0, so they fit even a 1-bit cell and a shift by one cell
        // is noticed.
        CImgScanLine row(f, 21);
        for (long x = 0; x < 21; ++x)
            row.SetValue(x, (x * 7 + 3) % 2);
        // Row 8 is alone in the second row of blocks, so partial blocks are met in both
        // directions.
        ASSERT_TRUE(p->SetScanLine(8, row)) << f;
        // A part of a row from column 5 on.
        CImgScanLine part(f, 10);
        for (long x = 0; x < 10; ++x)
            part.SetValue(x, x % 2);
        // Columns 5 to 14 cross a block border, and in the 1- and 4-bit formats they begin inside
        // a byte. The cells around them must stay untouched.
        ASSERT_TRUE(p->SetScanLine(3, 5, part)) << f;
        // Empties the block table, so the lines below come from what was saved.
        p->ReleaseAllBlock();

        CImgScanLine line;
        // A negative start column reads from column 0, so all 21 cells come back.
        ASSERT_TRUE(p->GetScanLine(8, line, -5)) << f;
        EXPECT_EQ(21, line.GetCellCount());
        for (long x = 0; x < 21; ++x)
            EXPECT_DOUBLE_EQ(row.GetValue(x), line.GetValue(x)) << f << " cell " << x;
        // From column 3 on, 21 - 3 = 18 cells remain, and the line is resized to them. Column x is
        // then cell x - 3 of the line.
        ASSERT_TRUE(p->GetScanLine(3, line, 3)) << f;
        EXPECT_EQ(18, line.GetCellCount());
        EXPECT_EQ(CImgScanLine::RowBytes(f, 18), line.GetByteCount());
        for (long x = 3; x < 21; ++x) {
            // Only columns 5 to 14 were written, so 3, 4 and 15 to 20 are still 0.
            const double expected = (x >= 5 && x < 15) ? (x - 5) % 2 : 0.0;
            EXPECT_DOUBLE_EQ(expected, line.GetValue(x - 3)) << f << " column " << x;
        }
    }
}

TEST_F(RasterCells, ScanLinesOutsideTheRaster)
{
    tvtest::ErrorCapture errors;
    CDatasetRaster* p = MakeRaster(Src(), "Bad", CElemDatasetInfo::Grid, ipf8Bit, 10, 10, 4);
    CImgScanLine line(ipf8Bit, 4);
    // The start column equals the width, so no cell is left to read.
    EXPECT_FALSE(p->GetScanLine(0, line, 10));
    EXPECT_FALSE(p->GetScanLine(10, line, 0));
    EXPECT_FALSE(p->GetScanLine(-1, line, 0));
    EXPECT_FALSE(p->SetScanLine(10, 0, line));
    EXPECT_FALSE(p->SetScanLine(0, 7, line));  // 7 + 4 cells > 10
    // Writing is stricter than reading: a negative start column is refused here, while GetScanLine
    // takes it as 0.
    EXPECT_FALSE(p->SetScanLine(0, -1, line));
    EXPECT_FALSE(p->SetScanLine(10, line));
    // Each of the seven calls reports exactly one error.
    EXPECT_EQ(7, errors.Count());
    for (const auto& r : errors.Records())
        EXPECT_EQ(13103u, r.id);
}

TEST_F(RasterCells, LinkedKindsTakeNoWrites)
{
    CDatasetRaster* p = MakeRaster(Src(), "Sid", CElemDatasetInfo::MrSID, ipf24Bit, 8, 8, 4);
    CDatasetRaster* e = MakeRaster(Src(), "Ecw", CElemDatasetInfo::ECW, ipf8Bit, 8, 8, 4);
    // Both setters return nothing, so that they were ignored shows in the load count below, which
    // stays 0.
    p->SetPixel(0, 0, 0x123456);
    p->SetLongValue(0, 0, 5);
    CImgScanLine line(ipf24Bit, 8);
    EXPECT_FALSE(p->SetScanLine(0, line));
    // Without the linked-image readers no block comes.
    EXPECT_EQ(0, p->GetPixel(0, 0));
    EXPECT_FALSE(p->GetScanLine(0, line, 0));
    EXPECT_FALSE(e->GetScanLine(0, line, 0));
    EXPECT_EQ(0, EngineRaster(p)->GetLoadCount());
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    // The format has 8 bits, yet no palette entries are returned and the array stays empty.
    EXPECT_EQ(0, e->GetPalette(palette));
    EXPECT_EQ(0, palette.GetSize());
}

TEST_F(RasterCells, Transforms)
{
    CDatasetRaster* p = MakeRaster(Src(), "Tr", CElemDatasetInfo::Grid, ipfFloat, 10, 10, 4);
    p->SetGeoReference(CRect2D(0, 10, 10, 0));
    // The right edge belongs to the last column, 9, and not to a column 10. Rows count from the
    // top, so y = 10 is row 0 and y = 0 is row 9.
    EXPECT_EQ(9, p->XToGrid(10));
    EXPECT_EQ(0, p->XToGrid(0));
    EXPECT_EQ(9, p->YToGrid(0));
    EXPECT_EQ(0, p->YToGrid(10));
    EXPECT_EQ(4, p->XToGrid(4.5));  // halves away from zero: 4.0
    CPoint2D centre;
    // A cell maps to its centre: half a unit right of the left edge and half a unit below the top.
    p->GridToXY(CPoint(0, 0), centre);
    EXPECT_DOUBLE_EQ(0.5, centre.x);
    EXPECT_DOUBLE_EQ(9.5, centre.y);
    CPoint cell;
    // 3.2 lies in column 3. The row is measured from the top: 10 - 7.7 = 2.3, row 2.
    p->XYToGrid(CPoint2D(3.2, 7.7), cell);
    EXPECT_EQ(3, cell.x);
    EXPECT_EQ(2, cell.y);

    // A georeference given upside down is normalised; resolution follows.
    p->SetGeoReference(CRect2D(100, 0, 200, 50));
    EXPECT_DOUBLE_EQ(10.0, p->GetResolutionX());
    EXPECT_DOUBLE_EQ(5.0, p->GetResolutionY());
    double x = 150, y = 50;
    // Both arguments are changed in place: (150 - 100) / 10 = 5, and the top edge gives row 0.
    // ImgToXY below starts from these results and must return to the start.
    p->XYToImg(x, y);
    EXPECT_DOUBLE_EQ(5.0, x);
    EXPECT_DOUBLE_EQ(0.0, y);
    p->ImgToXY(x, y);
    EXPECT_DOUBLE_EQ(150.0, x);
    EXPECT_DOUBLE_EQ(50.0, y);
    EXPECT_EQ(CString("\r\nWidth\t: 10 \r\nHeight\t: 10\r\nGeoReference Rectangle Coordinate:"
                      "\r\nLeft,Bottom:100,0\r\nRight,Top:200,50"),
              p->DumpInfo());

    // A null georeference reads as one unit per cell and is stored.
    CDatasetRaster* q = MakeRaster(Src(), "Q", CElemDatasetInfo::Grid, ipfFloat, 7, 3, 4);
    // Written straight into the header, which goes round the raster's own setter.
    q->m_imgHeader.SetGeoReference(CRect2D());
    // The getter derives the rectangle from the 7 × 3 size and also writes it to the header. The
    // next check relies on this call having come first.
    EXPECT_EQ(CRect2D(0, 3, 7, 0), q->GetGeoReference());
    EXPECT_EQ(CRect2D(0, 3, 7, 0), q->m_imgHeader.GetGeoReference());
}

TEST_F(RasterCells, WorldFiles)
{
    CDatasetRaster* p = MakeRaster(Src(), "W", CElemDatasetInfo::Image, ipf8Bit, 10, 20, 8);
    const std::string dir = testing::TempDir();
    const std::string tfw = dir + "raster_world.tfw";
    FILE* f = std::fopen(tfw.c_str(), "w");
    ASSERT_NE(nullptr, f);
    // Cells of 2 × 3 units; the upper-left cell's centre at (101, 299.5).
    std::fputs("2\n0\n0\n-3\n101\n298.5\n", f);
    std::fclose(f);
    // Kept to show that a failed call leaves the georeference alone.
    const CRect2D before = p->GetGeoReference();
    EXPECT_FALSE(p->SetGeoreferenceFromFile(CString((dir + "raster_world.jgw").c_str())));
    EXPECT_EQ(before, p->GetGeoReference());
    // Spaces after the path are ignored. The file gives a cell centre, so half a cell is taken
    // off: left 101 - 1 = 100 and top 298.5 + 1.5 = 300. Ten columns of 2 and twenty rows of 3
    // then give right 120 and bottom 240.
    EXPECT_TRUE(p->SetGeoreferenceFromFile(CString(tfw.c_str()) + "  "));
    EXPECT_EQ(CRect2D(100, 300, 120, 240), p->GetGeoReference());
    EXPECT_FALSE(p->SetGeoreferenceFromFile(CString((dir + "missing.tfw").c_str())));
    std::remove(tfw.c_str());
}

// World files whose numbers overflow the georeference (an infinite or NaN
// edge or cell size) or give it no size: FALSE, and the dataset keeps its
// georeference and stays unmodified.
TEST_F(RasterCells, WorldFilesThatOverflowAreRefused)
{
    CDatasetRaster* p = MakeRaster(Src(), "Wo", CElemDatasetInfo::Image, ipf8Bit, 10, 20, 8);
    p->SetGeoReference(CRect2D(5, 25, 15, 5));
    // Cleared after the georeference is set, so that a flag found later can only come from the
    // refused files.
    p->SetModifiedFlag(0);
    const std::string dir = testing::TempDir();
    // In the first case the left edge is near 1e308 and ten cells add another 1e308, past the
    // largest double. In the third, ten units added to 1.7e308 are lost in rounding, so left and
    // right coincide and the raster has no width.
    struct Case {
        const char* ext;
        const char* text;
    } cases[] = {
        {"tfw", "1e307\n0\n0\n-1e307\n1e308\n-1e308\n"},
        {"tfw", "1e308\n0\n0\n-1e308\n0\n0\n"},
        {"qdw", "1\n0\n0\n-1\n1.7e308\n0\n"},
        {"qdw", "1e-320\n0\n0\n-1e-320\n1e300\n1e300\n"},
        {"dom", "0\n0\n1e308\n1e308\n1e307\n1e307\n"},
        {"dom", "2000000000\n2000000000\n0\n0\n1e300\n1e300\n"},
    };
    // All cases use one raster, so a change let through by one would also show in those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir + "raster_overflow." + c.ext;
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(c.text, f);
        std::fclose(f);
        EXPECT_FALSE(p->SetGeoreferenceFromFile(CString(path.c_str())));
        EXPECT_EQ(CRect2D(5, 25, 15, 5), p->GetGeoReference());
        EXPECT_FALSE(p->IsModified());
        std::remove(path.c_str());
    }
}

}  // namespace
