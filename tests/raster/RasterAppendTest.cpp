// Appending image and grid files to rasters of the reference engine:
// placement and rounding, BMP row order, raw images and their ".ifo" files,
// text grids, the GDAL-read kinds, progress and cancel, and the failures
// (nothing written for a file that cannot be used, -4 for a row that cannot
// be read).
#include "support/TvTestImgFile.h"
#include "support/TvTestOwnFiles.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvDataSource.h"
#include "tvbase/ImgScanLine.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tvtest::MakeRaster;

const double kNv = -9999.0;

class RasterAppend : public ::testing::Test {
protected:
    RasterAppend() : engine(CTvDataSourceStorage::ekQDB, false)
    {
        char tmpl[] = "/tmp/tvcore-append-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~RasterAppend() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Path(const char* name) const { return (dir / name).string(); }

    std::string WriteText(const char* name, const std::string& text) const
    {
        const std::string p = Path(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return p;
    }

    // A raster whose georeference gives cells of 10 × 10 units, its upper-left
    // corner at (100, 200).
    CDatasetRaster* Raster(const char* name, CElemDatasetInfo::Type type, ImgPixelFormat f, long w, long h,
                           long bs = 64)
    {
        CDatasetRaster* p = MakeRaster(engine.Source(), name, type, f, w, h, bs);
        if (p)
            p->SetGeoReference(CRect2D(100, 200, 100 + 10.0 * w, 200 - 10.0 * h));
        return p;
    }
    // The target rectangle whose upper-left corner lies dx cells right of and
    // dy cells below the georeference's.
    static CRect2D At(double dx, double dy) { return CRect2D(100 + 10 * dx, 200 - 10 * dy, 1000, -1000); }

    tvtest::TestEngine engine;
    fs::path dir;
};

// A BMP of 24-bit cells as a file stores it: bottom-up, or top-down with a
// negative height.
void WriteBmp24(const std::string& path, int w, int h, bool topDown, const std::function<unsigned long(int, int)>& rgb)
{
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<unsigned char> f(54 + static_cast<size_t>(stride) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(topDown ? -h : h));
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y) {
        const int stored = topDown ? y : h - 1 - y;
        for (int x = 0; x < w; ++x) {
            const unsigned long c = rgb(x, y);  // red in the low byte
            unsigned char* px = &f[54 + static_cast<size_t>(stored) * stride + 3 * x];
            px[0] = static_cast<unsigned char>(c >> 16);
            px[1] = static_cast<unsigned char>(c >> 8);
            px[2] = static_cast<unsigned char>(c);
        }
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

// A file written by a GDAL driver, band b of cell (x, y) holding value(x, y, b).
void WriteGdal(const char* driver, const std::string& path, int w, int h, int bands, GDALDataType type,
               const std::function<double(int, int, int)>& value, char** options = nullptr,
               const double* noData = nullptr)
{
    GDALAllRegister();
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, bands, type, nullptr);
    ASSERT_NE(nullptr, mem);
    // Geographic, so that the USGS DEM writer keeps the grid as it is.
    double gt[6] = {100.0, 1.0 / 1200, 0.0, 40.0, 0.0, -1.0 / 1200};
    GDALSetGeoTransform(mem, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 4326);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(mem, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    std::vector<double> row(static_cast<size_t>(w));
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(mem, b);
        if (noData)
            GDALSetRasterNoDataValue(band, *noData);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                row[static_cast<size_t>(x)] = value(x, y, b);
            ASSERT_EQ(CE_None, GDALRasterIO(band, GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Float64, 0, 0));
        }
    }
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), mem, FALSE, options, nullptr, nullptr);
    ASSERT_NE(nullptr, out) << driver << ": " << CPLGetLastErrorMsg();
    GDALClose(out);
    GDALClose(mem);
}

// An Arc/Info binary grid of floats, one tile of one block, in a folder.
void WriteArcGrid(const std::string& folder, int w, int h, const std::function<float(int, int)>& value)
{
    fs::create_directories(folder);
    auto be32 = [](unsigned char* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    auto beDouble = [&](unsigned char* p, double d) {
        uint64_t u = 0;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<unsigned char>(u >> (56 - 8 * i));
    };
    auto write = [&](const char* name, const unsigned char* p, size_t n) {
        FILE* f = std::fopen((fs::path(folder) / name).c_str(), "wb");
        std::fwrite(p, 1, n, f);
        std::fclose(f);
    };
    const int bx = 8, by = 8;
    unsigned char hdr[308] = {};
    std::memcpy(hdr, "GRID1.2", 7);
    be32(hdr + 16, 2);  // float cells
    beDouble(hdr + 256, 1.0);
    beDouble(hdr + 264, 1.0);
    be32(hdr + 288, 1);
    be32(hdr + 292, 1);
    be32(hdr + 296, bx);
    be32(hdr + 304, by);
    write("hdr.adf", hdr, sizeof(hdr));
    unsigned char bounds[32];
    beDouble(bounds, 0.0);
    beDouble(bounds + 8, 0.0);
    beDouble(bounds + 16, w);
    beDouble(bounds + 24, h);
    write("dblbnd.adf", bounds, sizeof(bounds));
    unsigned char stats[32];
    beDouble(stats, 0.0);
    beDouble(stats + 8, 100.0);
    beDouble(stats + 16, 50.0);
    beDouble(stats + 24, 1.0);
    write("sta.adf", stats, sizeof(stats));
    const int dataBytes = bx * by * 4;
    std::vector<unsigned char> data(100 + 2 + static_cast<size_t>(dataBytes), 0);
    data[2] = 0x27;
    data[3] = 0x0A;
    data[4] = data[5] = 0xFF;
    be32(&data[24], static_cast<uint32_t>(data.size() / 2));
    data[100] = static_cast<unsigned char>((dataBytes / 2) >> 8);
    data[101] = static_cast<unsigned char>((dataBytes / 2) & 0xFF);
    for (int y = 0; y < by; ++y)
        for (int x = 0; x < bx; ++x) {
            const float v = (x < w && y < h) ? value(x, y) : 0.0f;
            uint32_t u = 0;
            std::memcpy(&u, &v, 4);
            be32(&data[102 + 4 * static_cast<size_t>(y * bx + x)], u);
        }
    write("w001001.adf", data.data(), data.size());
    unsigned char index[108];
    std::memcpy(index, data.data(), 100);
    be32(index + 24, 108 / 2);
    be32(index + 100, 100 / 2);
    be32(index + 104, static_cast<uint32_t>(dataBytes / 2));
    write("w001001x.adf", index, sizeof(index));
}

std::string Grid(int cols, int rows, long nodata, const std::string& values)
{
    return "ncols " + std::to_string(cols) + "\nnrows " + std::to_string(rows) +
           "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value " + std::to_string(nodata) + "\n" + values;
}

// Every cell of a grid (row by row).
std::vector<double> Cells(CDatasetRaster* p)
{
    std::vector<double> out;
    for (unsigned long y = 0; y < p->Height(); ++y)
        for (unsigned long x = 0; x < p->Width(); ++x)
            out.push_back(p->GetValue(x, y));
    return out;
}

// ---------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------
TEST_F(RasterAppend, OffsetsRoundHalvesAwayFromZero)
{
    // A source of 2 columns and 5 rows whose cells say where they come from
    // (10 × row + column); a row or column offset shows in which cell its
    // first cell lands.
    const std::string file =
        WriteText("g.asc", Grid(2, 5, -9999, "0 1\n10 11\n20 21\n30 31\n40 41\n"));
    struct Case {
        double dx, dy;
        long c0, r0;
    } cases[] = {{0, 0, 0, 0}, {2.5, 2.5, 3, 3}, {2.49, 0.5, 2, 1}, {1.5, -2.5, 2, -3}, {0.0, -2.49, 0, -2}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "R" + std::to_string(n++);
        CDatasetRaster* r = Raster(name.c_str(), CElemDatasetInfo::Grid, ipfLong, 8, 8);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(1, r->Append(file.c_str(), At(c.dx, c.dy), ftAsciiGrid, 0)) << c.dx << "," << c.dy;
        for (long y = 0; y < 8; ++y)
            for (long x = 0; x < 8; ++x) {
                const long sx = x - c.c0, sy = y - c.r0;
                const double want = (sx >= 0 && sx < 2 && sy >= 0 && sy < 5) ? 10.0 * sy + sx : kNv;
                ASSERT_EQ(want, r->GetValue(x, y)) << c.dx << "," << c.dy << " cell " << x << "," << y;
            }
    }
}

TEST_F(RasterAppend, RowsOutsideTheDatasetAreRefusedOneByOne)
{
    CDatasetRaster* r = Raster("R", CElemDatasetInfo::Grid, ipfLong, 4, 4);
    ASSERT_NE(nullptr, r);
    const std::string file = WriteText("g.asc", Grid(3, 2, -9999, "1 2 3\n4 5 6\n"));
    tvtest::ErrorCapture errors;
    // Two columns from the right edge: a row of 3 does not fit.
    EXPECT_EQ(1, r->Append(file.c_str(), At(2, 0), ftAsciiGrid, 0));
    EXPECT_EQ(2, errors.Count());
    EXPECT_TRUE(errors.Has(13103));
    EXPECT_EQ(std::vector<double>(16, kNv), Cells(r));
}

TEST_F(RasterAppend, BlocksTheEngineCannotStoreFailTheAppend)
{
    CDatasetRaster* r = Raster("R", CElemDatasetInfo::Grid, ipfLong, 4, 4);
    ASSERT_NE(nullptr, r);
    const std::string file = WriteText("g.asc", Grid(2, 2, -9999, "1 2\n3 4\n"));
    tvtest::ErrorCapture errors;
    engine.FailOperation("SaveBlock", 1);
    EXPECT_EQ(0, r->Append(file.c_str(), At(0, 0), ftAsciiGrid, 0));
    EXPECT_TRUE(errors.Has(13262));
}

// ---------------------------------------------------------------------------
// BMP
// ---------------------------------------------------------------------------
TEST_F(RasterAppend, BmpRowsLandByTheirStoredOrder)
{
    auto colour = [](int x, int y) { return static_cast<unsigned long>(RGB(10 * x + 1, 20 * y + 2, 7)); };
    for (bool topDown : {false, true}) {
        const std::string file = Path(topDown ? "td.bmp" : "bu.bmp");
        WriteBmp24(file, 3, 4, topDown, colour);
        CDatasetRaster* r = Raster(topDown ? "TD" : "BU", CElemDatasetInfo::Image, ipf24Bit, 4, 6, 2);
        ASSERT_NE(nullptr, r);
        tvtest::EngineRaster(r)->ClearCounts();
        ASSERT_EQ(1, r->Append(file.c_str(), At(1, 1), ftBMP, 0));
        // Either way the picture stands upright: its top row at r0 = 1.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(colour(x, y), static_cast<unsigned long>(r->GetPixel(x + 1, y + 1)))
                    << topDown << " " << x << "," << y;
        EXPECT_EQ(0, r->GetPixel(0, 1));
        EXPECT_EQ(0, r->GetPixel(1, 0));
        // A bottom-up file's row 0 is written first at r0 + H - 1 = 4, and the
        // hints follow the rows upwards; a top-down one goes downwards.
        std::vector<int> hinted;
        for (const auto& h : tvtest::EngineRaster(r)->GetCacheHints())
            hinted.push_back(h.nRow);
        EXPECT_EQ(topDown ? std::vector<int>({0, 1, 2}) : std::vector<int>({2, 1, 0}), hinted);
    }
}

TEST_F(RasterAppend, BmpOfAnotherFormatLeavesTheDatasetUntouched)
{
    const std::string file = Path("c.bmp");
    WriteBmp24(file, 3, 3, false, [](int, int) { return 0x123456ul; });
    CDatasetRaster* r = Raster("R", CElemDatasetInfo::Grid, ipf8Bit, 4, 4);
    ASSERT_NE(nullptr, r);
    r->SetNoValue(255);
    EXPECT_EQ(0, r->Append(file.c_str(), At(0, 0), ftBMP, 0));
    EXPECT_EQ(std::vector<double>(16, 255.0), Cells(r));
}

// ---------------------------------------------------------------------------
// Raw images
// ---------------------------------------------------------------------------
TEST_F(RasterAppend, RawImageTakesTheLastWidthAndSwapsToBlueFirst)
{
    // "分辨率" (cell size) and the origin lines are read and change nothing.
    WriteText("pic.ifo", "Width=512\nHeight=2\nXmin=5\nYmin=7\n分辨率=0.5\nnote without a key\nWidth=2\n");
    const unsigned char pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string data(reinterpret_cast<const char*>(pixels), sizeof(pixels));
    const std::string file = WriteText("pic.raw", data);
    CDatasetRaster* r = Raster("R", CElemDatasetInfo::Image, ipf24Bit, 3, 3);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(1, r->Append(file.c_str(), At(1, 0), ftRawImage, 0));
    EXPECT_EQ(RGB(1, 2, 3), static_cast<COLORREF>(r->GetPixel(1, 0)));
    EXPECT_EQ(RGB(4, 5, 6), static_cast<COLORREF>(r->GetPixel(2, 0)));
    EXPECT_EQ(RGB(7, 8, 9), static_cast<COLORREF>(r->GetPixel(1, 1)));
    EXPECT_EQ(RGB(10, 11, 12), static_cast<COLORREF>(r->GetPixel(2, 1)));
    EXPECT_EQ(0, r->GetPixel(0, 0));
    EXPECT_EQ(0, r->GetPixel(1, 2));
    // Stored blue first, as every 24-bit cell.
    CImgScanLine line;
    ASSERT_TRUE(r->GetScanLine(0, line, 0));
    EXPECT_EQ(3, line.GetData()[3]);
    EXPECT_EQ(1, line.GetData()[5]);
}

TEST_F(RasterAppend, RawImageResults)
{
    const std::string raw(12, '\x7f');
    struct Case {
        const char* name;
        const char* ifo;      // null: no side file
        bool data;            // the data file exists
        size_t dataBytes;     // of 12 (2 × 2 pixels)
        ImgPixelFormat format;
        int result;
        int rowsWritten;
    } cases[] = {
        {"ok", "Width=2\nHeight=2\n", true, 12, ipf24Bit, 1, 2},
        {"noheight", "Width=2\n", true, 12, ipf24Bit, 1, 0},
        {"noifo", nullptr, true, 12, ipf24Bit, 0, 0},
        {"nodata", "Width=2\nHeight=2\n", false, 12, ipf24Bit, 0, 0},
        {"short", "Width=2\nHeight=2\n", true, 9, ipf24Bit, -4, 1},
        {"grid", "Width=2\nHeight=2\n", true, 12, ipf8Bit, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string base = std::string(c.name);
        if (c.ifo)
            WriteText((base + ".ifo").c_str(), c.ifo);
        if (c.data)
            WriteText((base + ".raw").c_str(), raw.substr(0, c.dataBytes));
        CDatasetRaster* r = Raster(c.name, CElemDatasetInfo::Image, c.format, 2, 2);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.result, r->Append(Path((base + ".raw").c_str()).c_str(), At(0, 0), ftRawImage, 0)) << c.name;
        for (int y = 0; y < 2 && c.format == ipf24Bit; ++y)
            EXPECT_EQ(y < c.rowsWritten ? RGB(0x7f, 0x7f, 0x7f) : 0, static_cast<COLORREF>(r->GetPixel(0, y)))
                << c.name << " row " << y;
    }
}

// ---------------------------------------------------------------------------
// Text grids
// ---------------------------------------------------------------------------
TEST_F(RasterAppend, TextGridHeaderGivesSizeAndNoData)
{
    // The keywords may be any words; the numbers 3, 2, 0, 0, 1, -1 say 3
    // columns, 2 rows and the no-data value -1, whose cells take the
    // dataset's no-value (which stays as it was).
    const std::string file = WriteText("g.txt", "a 3 bb 2 ccc 0 d 0 e 1 f -1\n5 6 7\n8 9 -1\n");
    struct Case {
        ImgPixelFormat format;
    } cases[] = {{ipf16Bit}, {ipfLong}, {ipfFloat}, {ipfDouble}};
    for (const Case& c : cases) {
        const std::string name = "F" + std::to_string(static_cast<int>(c.format));
        CDatasetRaster* r = Raster(name.c_str(), CElemDatasetInfo::Grid, c.format, 4, 3);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(1, r->Append(file.c_str(), At(0, 0), ftAsciiGrid, 0)) << name;
        EXPECT_EQ(-9999, r->GetNoValue()) << name;
        const std::vector<double> want = {5, 6, 7, kNv, 8, 9, kNv, kNv, kNv, kNv, kNv, kNv};
        EXPECT_EQ(want, Cells(r)) << name;
        EXPECT_TRUE(r->GetDatasetInfo()->IsValidExtremum()) << name;
    }
    // A real no-data value of a float grid, beyond any 32-bit integer.
    const std::string big = WriteText("big.txt", "ncols 2 nrows 1 x 0 y 0 c 1 nd -3.4028234663852886e+38\n"
                                                 "-3.4028234663852886e+38 2.5\n");
    CDatasetRaster* r = Raster("Big", CElemDatasetInfo::DEM, ipfFloat, 2, 1);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(1, r->Append(big.c_str(), At(0, 0), ftAsciiGrid, 0));
    EXPECT_EQ(std::vector<double>({kNv, 2.5}), Cells(r));
}

TEST_F(RasterAppend, TextGridValuesByFormat)
{
    // 16-bit cells keep the low 16 bits; whole numbers written as reals are
    // cut toward zero in integer grids; a leading '+' is read.
    const std::string file = WriteText("g.txt", Grid(4, 1, -9999, "-5 70000 +12 7.9\n"));
    struct Case {
        ImgPixelFormat format;
        std::vector<double> want;
    } cases[] = {
        {ipf16Bit, {-5, 4464, 12, 7}},
        {ipfLong, {-5, 70000, 12, 7}},
        {ipfFloat, {-5, 70000, 12, static_cast<double>(7.9f)}},
        {ipfDouble, {-5, 70000, 12, 7.9}},
    };
    for (const Case& c : cases) {
        const std::string name = "F" + std::to_string(static_cast<int>(c.format));
        CDatasetRaster* r = Raster(name.c_str(), CElemDatasetInfo::Grid, c.format, 4, 1);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(1, r->Append(file.c_str(), At(0, 0), ftAsciiGrid, 0)) << name;
        EXPECT_EQ(c.want, Cells(r)) << name;
    }
}

TEST_F(RasterAppend, TextGridFailures)
{
    const std::string longWord(100000, 'k');
    struct Case {
        const char* name;
        std::string text;        // empty: the file does not exist
        ImgPixelFormat format;
        int result;
        std::vector<double> want;  // the 2 × 2 cells afterwards
        long noValue;
    } cases[] = {
        // The dataset cannot hold grid values: nothing read, no-value kept.
        {"bytes", Grid(2, 2, -1, "1 2\n3 4\n"), ipf8Bit, 0, {200, 200, 200, 200}, 200},
        {"rgb", Grid(2, 2, -1, "1 2\n3 4\n"), ipf24Bit, 0, {}, -9999},
        {"missing", "", ipfLong, 0, {kNv, kNv, kNv, kNv}, -9999},
        {"header-word", "ncols two nrows 2 x 0 y 0 c 1 nd -1\n1 2\n3 4\n", ipfLong, 0, {kNv, kNv, kNv, kNv}, -9999},
        {"header-short", "ncols 2 nrows 2 x 0", ipfLong, 0, {kNv, kNv, kNv, kNv}, -9999},
        {"header-negative", Grid(2, -2, -1, "1 2\n"), ipfLong, 0, {kNv, kNv, kNv, kNv}, -9999},
        {"header-long-word", longWord + " 2 nrows 2 x 0 y 0 c 1 nd -1\n1 2\n3 4\n", ipfLong, 0,
         {kNv, kNv, kNv, kNv}, -9999},
        // A bad or missing value ends the append after the rows before it.
        {"bad-value", Grid(2, 2, -1, "1 2\n3 x\n"), ipfLong, -4, {1, 2, kNv, kNv}, -9999},
        {"short-row", Grid(2, 2, -1, "1 2\n3\n"), ipfLong, -4, {1, 2, kNv, kNv}, -9999},
        {"long-value", Grid(2, 2, -1, "1 2\n3 " + longWord + "\n"), ipfDouble, -4, {1, 2, kNv, kNv}, -9999},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "G" + std::to_string(n++);
        const std::string file = c.text.empty() ? Path("none.asc") : WriteText((name + ".asc").c_str(), c.text);
        CDatasetRaster* r = Raster(name.c_str(), c.format == ipf24Bit ? CElemDatasetInfo::Image : CElemDatasetInfo::Grid,
                                   c.format, 2, 2);
        ASSERT_NE(nullptr, r);
        if (c.format == ipf8Bit)
            r->SetNoValue(200);
        EXPECT_EQ(c.result, r->Append(file.c_str(), At(0, 0), ftAsciiGrid, 0)) << c.name;
        EXPECT_EQ(c.noValue, r->GetNoValue()) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(c.want, Cells(r)) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Progress and cancel
// ---------------------------------------------------------------------------
TEST_F(RasterAppend, ProgressEveryFiftyRowsAndCancel)
{
    std::string values;
    for (int y = 0; y < 120; ++y)
        values += std::to_string(y) + "\n";
    const std::string file = WriteText("g.asc", Grid(1, 120, -9999, values));
    struct Case {
        int cancelAfter;  // positions before the cancel (-1: never)
        int result;
        int rowsWritten;
    } cases[] = {{1, 0, 1}, {2, 0, 51}, {-1, 1, 120}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "P" + std::to_string(n++);
        CDatasetRaster* r = Raster(name.c_str(), CElemDatasetInfo::Grid, ipfLong, 1, 120, 16);
        ASSERT_NE(nullptr, r);
        tvtest::ProgressRecorder progress;
        progress.CancelAfterPositions(c.cancelAfter);
        EXPECT_EQ(c.result, r->Append(file.c_str(), At(0, 0), ftAsciiGrid, 1)) << name;
        for (long y = 0; y < 120; ++y)
            ASSERT_EQ(y < c.rowsWritten ? static_cast<double>(y) : kNv, r->GetValue(0, y)) << name << " row " << y;
        ASSERT_FALSE(progress.Titles().empty());
        EXPECT_EQ(CString("正在进行影像处理..."), progress.Titles().front());
        if (c.cancelAfter < 0) {
            const std::vector<CString> messages = progress.Messages();
            ASSERT_GE(messages.size(), 3u);
            EXPECT_EQ(CString("正在处理 (100/120)..."), messages[2]);
            const std::vector<int> positions = progress.Positions();
            ASSERT_GE(positions.size(), 4u);
            EXPECT_EQ(std::vector<int>({0, 0, 41, 83}), std::vector<int>(positions.begin(), positions.begin() + 4));
        }
    }
}

// ---------------------------------------------------------------------------
// Files read through GDAL
// ---------------------------------------------------------------------------
TEST_F(RasterAppend, TiffImageComesBlueFirstAndGridsByFormat)
{
    const std::string rgb = Path("rgb.tif");
    WriteGdal("GTiff", rgb, 3, 2, 3, GDT_Byte, [](int x, int y, int b) { return 10.0 * b + x + 3 * y; });
    CDatasetRaster* img = Raster("I", CElemDatasetInfo::Image, ipf24Bit, 3, 2);
    ASSERT_NE(nullptr, img);
    ASSERT_EQ(1, img->Append(rgb.c_str(), At(0, 0), ftTIFF, 0));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(RGB(10 + x + 3 * y, 20 + x + 3 * y, 30 + x + 3 * y), static_cast<COLORREF>(img->GetPixel(x, y)));

    const std::string flt = Path("f.tif");
    WriteGdal("GTiff", flt, 2, 2, 1, GDT_Float32, [](int x, int y, int) { return 0.25 + x + 2 * y; });
    CDatasetRaster* grid = Raster("G", CElemDatasetInfo::Grid, ipfFloat, 2, 2);
    ASSERT_NE(nullptr, grid);
    ASSERT_EQ(1, grid->Append(flt.c_str(), At(0, 0), ftTIFF, 0));
    EXPECT_EQ(std::vector<double>({0.25, 1.25, 2.25, 3.25}), Cells(grid));
}

TEST_F(RasterAppend, GridFilesComeInTheDatasetsLayout)
{
    const double fileNoData = -32768;
    const std::string bil = Path("g.bil");
    WriteGdal("EHdr", bil, 3, 2, 1, GDT_Int16, [](int x, int y, int) { return x == 1 && y == 1 ? -32768 : x - 10 * y; },
              nullptr, &fileNoData);
    const std::string dem = Path("g.dem");
    WriteGdal("USGSDEM", dem, 3, 2, 1, GDT_Int16, [](int x, int y, int) { return 100 + x + 10 * y; });
    const std::string arc = Path("arc");
    WriteArcGrid(arc, 3, 2, [](int x, int y) { return 0.5f * static_cast<float>(x + 3 * y); });

    struct Case {
        const char* name;
        std::string file;
        FileType type;
        ImgPixelFormat format;
        std::vector<double> want;
    } cases[] = {
        // The file's no-data cell takes the dataset's no-value.
        {"bil-float", bil, ftBILGrid, ipfFloat, {0, 1, 2, -10, kNv, -8}},
        {"bil-long", bil, ftBILGrid, ipfLong, {0, 1, 2, -10, kNv, -8}},
        {"dem-long", dem, ftUSGrid, ipfLong, {100, 101, 102, 110, 111, 112}},
        {"dem-16", dem, ftUSGrid, ipf16Bit, {100, 101, 102, 110, 111, 112}},
        {"arc-double", arc, ftArcGrid, ipfDouble, {0, 0.5, 1, 1.5, 2, 2.5}},
        // Integers from reals are rounded as GDAL rounds them.
        {"arc-long", arc, ftArcGrid, ipfLong, {0, 1, 1, 2, 2, 3}},
    };
    int n = 0;
    for (const Case& c : cases) {
        CDatasetRaster* r = Raster(("G" + std::to_string(n++)).c_str(), CElemDatasetInfo::Grid, c.format, 3, 2);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(1, r->Append(c.file.c_str(), At(0, 0), c.type, 0)) << c.name;
        EXPECT_EQ(c.want, Cells(r)) << c.name;
    }
}

// The no-data cells of a file take the dataset's no-value, so that the
// statistics cover the valid cells only and equal GDAL's over the file: a
// 16-bit TIFF, a float TIFF and a BIL grid with their no-data values, and a
// byte TIFF into an 8-bit DEM whose default no-value its cells hold as 241.
TEST_F(RasterAppend, NoDataCellsTakeTheDatasetsNoValue)
{
    const int w = 37, h = 23;
    auto hole = [](int x, int y) { return (x < 10 && y < 8) || (x + y) % 11 == 0; };
    struct Case {
        const char* name;
        const char* driver;
        const char* file;
        GDALDataType type;
        double noData;
        FileType kind;
        ImgPixelFormat format;
        std::function<double(int, int)> value;
    } cases[] = {
        {"int16 tiff", "GTiff", "i16.tif", GDT_Int16, -32768, ftTIFF, ipf16Bit,
         [](int x, int y) { return (x * 7 + y * 13) % 500 + 141.0 - (y == 3 ? 900 : 0); }},
        {"float tiff", "GTiff", "f32.tif", GDT_Float32, -3.4028234663852886e+38, ftTIFF, ipfFloat,
         [](int x, int y) { return 0.25 * x - 1.5 * y + 348.3; }},
        {"bil grid", "EHdr", "g.bil", GDT_Int16, -32768, ftBILGrid, ipf16Bit,
         [](int x, int y) { return x * y - 200.0; }},
        {"byte tiff into an 8-bit dem", "GTiff", "b.tif", GDT_Byte, 0, ftTIFF, ipf8Bit,
         [](int x, int y) { return 1 + (x * 5 + y) % 240; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(c.file);
        long valid = 0;
        WriteGdal(c.driver, file, w, h, 1, c.type,
                  [&](int x, int y, int) {
                      if (hole(x, y))
                          return c.noData;
                      ++valid;
                      return c.value(x, y);
                  },
                  nullptr, &c.noData);
        double gMin = 0, gMax = 0, gMean = 0, gStd = 0;
        GDALDatasetH gd = GDALOpen(file.c_str(), GA_ReadOnly);
        ASSERT_NE(nullptr, gd);
        ASSERT_EQ(CE_None, GDALComputeRasterStatistics(GDALGetRasterBand(gd, 1), FALSE, &gMin, &gMax, &gMean, &gStd,
                                                       nullptr, nullptr));
        GDALClose(gd);

        CDatasetRaster* r = Raster(("D" + std::to_string(n++)).c_str(), CElemDatasetInfo::DEM, c.format, w, h, 16);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(1, r->Append(file.c_str(), At(0, 0), c.kind, 0));
        EXPECT_EQ(-9999, r->GetNoValue());
        double mx = 0, mn = 0;
        CPoint pmax, pmin;
        ASSERT_TRUE(r->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
        EXPECT_EQ(gMax, mx);
        EXPECT_EQ(gMin, mn);

        // Count and mean under a mask that covers every cell.
        CDatasetRaster* mask = Raster(("M" + std::to_string(n)).c_str(), CElemDatasetInfo::Grid, ipfLong, w, h);
        ASSERT_NE(nullptr, mask);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                mask->SetValue(x, y, 1);
        int count = 0;
        double sum = 0;
        ASSERT_EQ(1, r->CalculateExtremum(mask, count, sum, mx, mn, &pmax, &pmin));
        EXPECT_EQ(valid, count);
        EXPECT_NEAR(gMean, sum / count, 1e-9 * std::fabs(gMean));
        EXPECT_EQ(gMax, mx);
        EXPECT_EQ(gMin, mn);
    }
}

// An image file named in GBK is the file a user sees under that name: a
// GeoTIFF written by GDAL as 高程.tif (UTF-8 on disk) is appended by the GBK
// path, and one that does not exist is logged under the name it was given.
TEST_F(RasterAppend, AChinesePathIsTheFileUsersSee)
{
    WriteGdal("GTiff", Path(u8"高程.tif"), 2, 2, 1, GDT_Int16, [](int x, int y, int) { return 10.0 * y + x; });
    CDatasetRaster* r = Raster("R", CElemDatasetInfo::DEM, ipf16Bit, 2, 2);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(1, r->Append(Path("高程.tif").c_str(), At(0, 0), ftTIFF, 0));
    EXPECT_EQ(std::vector<double>({0, 1, 10, 11}), Cells(r));
    tvtest::LogCapture log;
    EXPECT_EQ(0, r->Append(Path("无.tif").c_str(), At(0, 0), ftTIFF, 0));
    ASSERT_EQ(1, log.Count());
    EXPECT_NE(-1, log.Last().text.Find(Path("无.tif").c_str()));
}

// An image named in one of GDAL's virtual file systems is appended as GDAL
// reads it: a GeoTIFF in a zip archive (named absolutely, relatively, in
// braces where the archive's name has another extension, or held in GDAL's
// memory), in a gzip file, as a range of a file, as a sparse file's region,
// and in memory.
TEST_F(RasterAppend, NamesInGdalsVirtualFileSystemsAreAppended)
{
    const std::string tif = Path("img.tif");
    WriteGdal("GTiff", tif, 2, 2, 1, GDT_Int16, [](int x, int y, int) { return 10.0 * y + x + 1; });
    const size_t size = fs::file_size(tif);
    ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsizip/" + Path("a.zip") + "/img.tif"));
    fs::copy_file(Path("a.zip"), Path("a.bin"));
    ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsigzip/" + Path("img.tif.gz")));
    ASSERT_TRUE(tvtest::CopyWithGdal(Path("a.zip"), "/vsimem/tvtest_append.zip"));
    ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsimem/tvtest_append.tif"));
    std::string padded(10, 'x');
    {
        std::ifstream in(tif, std::ios::binary);
        padded.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    WriteText("padded.bin", padded + "tail");
    const std::string sparse = WriteText("img.xml", tvtest::SparseDescription("img.tif", true, size));
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"zip", "/vsizip/" + Path("a.zip") + "/img.tif"},
        {"zip-relative", "/vsizip/" + fs::relative(Path("a.zip")).string() + "/img.tif"},
        {"zip-in-braces", "/vsizip/{" + Path("a.bin") + "}/img.tif"},
        {"zip-in-memory", "/vsizip//vsimem/tvtest_append.zip/img.tif"},
        {"gzip", "/vsigzip/" + Path("img.tif.gz")},
        {"range", "/vsisubfile/10_" + std::to_string(size) + "," + Path("padded.bin")},
        {"sparse", "/vsisparse/" + sparse},
        {"memory", "/vsimem/tvtest_append.tif"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDatasetRaster* r = Raster(("V" + std::to_string(n++)).c_str(), CElemDatasetInfo::DEM, ipf16Bit, 2, 2);
        ASSERT_NE(nullptr, r);
        tvtest::LogCapture log;
        EXPECT_EQ(1, r->Append(c.name.c_str(), At(0, 0), ftTIFF, 0));
        EXPECT_EQ(std::vector<double>({1, 2, 11, 12}), Cells(r));
        EXPECT_EQ(0, log.Count());
    }
    VSIUnlink("/vsimem/tvtest_append.zip");
    VSIUnlink("/vsimem/tvtest_append.tif");
}

// A virtual name that reads a file an open data source of the program uses
// (the data source's file here holds a zip archive, a gzip file or the
// image itself) appends the image as any other: nothing is posted, the data
// source keeps its lock on each of those files, and they stay as they were.
// A name of GDAL's network file systems that reads a local file ("file:"
// URLs, a file of HTTP headers) is refused before GDAL sees it: 31335
// logged once, at level 2, naming it and the reason.
TEST_F(RasterAppend, VirtualNamesReadTheProgramsOwnFilesAndNetworkNamesNoLocalFile)
{
    const std::string tif = Path("img.tif");
    WriteGdal("GTiff", tif, 2, 2, 1, GDT_Int16, [](int x, int y, int) { return 10.0 * y + x + 1; });
    const size_t size = fs::file_size(tif);
    ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsizip/" + Path("own.zip") + "/img.tif"));
    ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsigzip/" + Path("own.gz")));
    fs::copy_file(tif, Path("own.tif"));
    fs::create_hard_link(Path("own.zip"), Path("own.tvdb"));
    const std::string sparse = WriteText("own.xml", tvtest::SparseDescription(Path("own.tif"), false, size));
    std::vector<std::unique_ptr<tvtest::RegisteredFile>> registered;
    std::vector<std::unique_ptr<tvtest::HeldLock>> locks;
    for (const char* own : {"own.zip", "own.gz", "own.tif"}) {
        registered.push_back(std::make_unique<tvtest::RegisteredFile>(Path(own)));
        locks.push_back(std::make_unique<tvtest::HeldLock>(Path(own)));
        ASSERT_TRUE(locks.back()->Taken());
    }
    const std::string zipBytes = locks[0]->Bytes();
    const std::string names[] = {
        "/vsizip/" + Path("own.zip") + "/img.tif",
        "/vsizip/" + fs::relative(Path("own.zip")).string() + "/img.tif",
        // The same file under another name, in braces.
        "/vsizip/{" + Path("own.tvdb") + "}/img.tif",
        "/vsigzip/" + Path("own.gz"),
        "/vsisubfile/0_" + std::to_string(size) + "," + Path("own.tif"),
        // A sparse file whose region is taken from the data source's file.
        "/vsisparse/" + sparse,
    };
    const std::string local[] = {
        "/vsicurl/file://" + Path("own.tif"),
        "/vsicurl?url=file%3A%2F%2F" + Path("own.tif"),
        "/vsicurl_streaming/FILE://" + Path("own.tif"),
        "/vsizip/{/vsicurl/file://" + Path("own.zip") + "}/img.tif",
        "/vsicurl?url=http://127.0.0.1:1/img.tif&header_file=" + Path("own.tif"),
    };
    std::vector<std::pair<std::string, bool>> cases;  // a name, and whether it is refused
    for (const std::string& name : names)
        cases.emplace_back(name, false);
    for (const std::string& name : local)
        cases.emplace_back(name, true);
    int n = 0;
    for (const auto& c : cases) {
        const std::string& name = c.first;
        SCOPED_TRACE(name);
        CDatasetRaster* r = Raster(("O" + std::to_string(n++)).c_str(), CElemDatasetInfo::DEM, ipf16Bit, 2, 2);
        ASSERT_NE(nullptr, r);
        r->ReleaseAllBlock();
        r->Close();
        tvtest::EngineRaster(r)->ClearCounts();
        tvtest::LogCapture log;
        tvtest::ErrorCapture errors;
        EXPECT_EQ(c.second ? 0 : 1, r->Append(name.c_str(), At(0, 0), ftTIFF, 0));
        EXPECT_EQ(0, errors.Count());
        for (const auto& lock : locks)
            EXPECT_TRUE(lock->Held());
        if (!c.second) {
            EXPECT_EQ(std::vector<double>({1, 2, 11, 12}), Cells(r));
            EXPECT_EQ(0, log.Count());
            continue;
        }
        const auto logged = log.Items();
        ASSERT_EQ(1u, logged.size());
        EXPECT_EQ(31335u, logged[0].id);
        EXPECT_EQ(2, logged[0].level);
        EXPECT_NE(-1, logged[0].text.Find(name.c_str())) << logged[0].text;
        EXPECT_NE(-1, logged[0].text.Find("GDAL's network file systems do not read")) << logged[0].text;
        EXPECT_EQ(0, tvtest::EngineRaster(r)->GetSaveCount());
    }
    EXPECT_EQ(zipBytes, locks[0]->Bytes());
}

// Each refused file leaves the dataset untouched and logs one item that
// names the file and the reason.
TEST_F(RasterAppend, FilesThatCannotBeUsedAreLoggedAndLeaveTheDatasetUntouched)
{
    const std::string grey = Path("grey.tif");
    WriteGdal("GTiff", grey, 2, 2, 1, GDT_Byte, [](int, int, int) { return 9.0; });
    const std::string six = Path("six.tif");
    WriteGdal("GTiff", six, 2, 2, 6, GDT_Byte, [](int, int, int b) { return 10.0 * b; });
    const std::string flt = Path("f.tif");
    WriteGdal("GTiff", flt, 2, 2, 1, GDT_Float32, [](int, int, int) { return 1.5; });
    const std::string bil = Path("g.bil");
    WriteGdal("EHdr", bil, 2, 2, 1, GDT_Int16, [](int, int, int) { return 9.0; });
    const std::string text = WriteText("g.txt", "not an image\n");
    const std::string raw = WriteText("pixels.raw", std::string(12, '\x10'));
    struct Case {
        const char* name;
        std::string file;
        FileType type;
        ImgPixelFormat format;
        const char* reason;  // a part of the logged text
        int level;
    } cases[] = {
        {"tiff-missing", Path("none.tif"), ftTIFF, ipf24Bit, "does not exist", 4},
        {"tiff-format", grey, ftTIFF, ipf24Bit, "its 8-bit cells do not fit the dataset's 24-bit cells", 8},
        {"tiff-of-text", text, ftTIFF, ipf8Bit, "not a TIFF file", 8},
        {"tiff-six-bands", six, ftTIFF, ipf24Bit, "6 bands of Byte cells cannot be read", 8},
        {"tiff-float-into-bytes", flt, ftTIFF, ipf8Bit, "its 32-bit real cells do not fit the dataset's 8-bit", 8},
        {"tiff-reader-on-bil", bil, ftTIFF, ipf16Bit, "not a TIFF file", 8},
        {"bmp-missing", Path("none.bmp"), ftBMP, ipf24Bit, "does not exist", 4},
        {"bil-missing", Path("none.bil"), ftBILGrid, ipfLong, "does not exist", 4},
        {"bil-into-rgb", bil, ftBILGrid, ipf24Bit, "24-bit cells hold no grid values", 8},
        {"dem-reader-on-bil", bil, ftUSGrid, ipfLong, "not a USGS DEM file", 8},
        {"dem-missing", Path("none.dem"), ftUSGrid, ipfLong, "does not exist", 4},
        {"arc-missing", Path("nogrid"), ftArcGrid, ipfFloat, "does not exist", 4},
        {"raw-without-side-file", raw, ftRawImage, ipf24Bit, "pixels.ifo does not exist", 4},
        {"raw-into-grid", raw, ftRawImage, ipfLong, "needs a 24-bit dataset", 8},
        {"text-grid-missing", Path("none.asc"), ftAsciiGrid, ipfLong, "does not exist", 4},
        {"text-grid-header", text, ftAsciiGrid, ipfLong, "header number 1 cannot be read", 8},
        {"unknown-kind", grey, static_cast<FileType>(105), ipf8Bit, "file kind 105", 8},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDatasetRaster* r = Raster(("F" + std::to_string(n++)).c_str(),
                                   c.format == ipf24Bit ? CElemDatasetInfo::Image : CElemDatasetInfo::Grid, c.format, 2, 2);
        ASSERT_NE(nullptr, r);
        r->ReleaseAllBlock();
        r->Close();
        tvtest::EngineRaster(r)->ClearCounts();
        tvtest::LogCapture log;
        tvtest::ErrorCapture errors;
        EXPECT_EQ(0, r->Append(c.file.c_str(), At(0, 0), c.type, 0));
        const auto items = log.Items();
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(31335u, items[0].id);
        EXPECT_EQ(c.level, items[0].level);
        EXPECT_EQ(CString("TvDatasetRaster"), items[0].unit);
        EXPECT_NE(-1, items[0].text.Find(c.file.c_str())) << items[0].text;
        EXPECT_NE(-1, items[0].text.Find(c.reason)) << items[0].text;
        EXPECT_EQ(0, errors.Count());
        // Closed again as it was, nothing loaded, nothing saved.
        EXPECT_EQ(0, r->IsOpen());
        EXPECT_EQ(0, tvtest::EngineRaster(r)->GetSaveCount());
        EXPECT_EQ(0, tvtest::EngineRaster(r)->GetLoadCount());
    }
}

TEST_F(RasterAppend, GeoreferenceWithoutAreaPlacesNothing)
{
    const std::string file = WriteText("g.asc", Grid(1, 1, -9999, "5\n"));
    for (const CRect2D& g : {CRect2D(100, 200, 100, 180), CRect2D(100, 200, 120, 200)}) {
        CDatasetRaster* r = MakeRaster(engine.Source(), g.Width() == 0 ? "W" : "H", CElemDatasetInfo::Grid, ipfLong, 2, 2, 64);
        ASSERT_NE(nullptr, r);
        r->SetGeoReference(g);
        EXPECT_EQ(0, r->Append(file.c_str(), At(0, 0), ftAsciiGrid, 0));
        EXPECT_EQ(std::vector<double>(4, kNv), Cells(r));
    }
}

TEST_F(RasterAppend, ReaderRowThatFailsGivesMinusFour)
{
    // A tiled-by-row compressed TIFF whose later rows are damaged: the reader
    // fails at the first damaged row.
    const std::string file = Path("bad.tif");
    char* options[] = {const_cast<char*>("COMPRESS=DEFLATE"), const_cast<char*>("BLOCKYSIZE=1"), nullptr};
    WriteGdal("GTiff", file, 64, 60, 1, GDT_Byte, [](int x, int y, int) { return (x * 7 + y) % 256; }, options);
    GDALDatasetH h = GDALOpen(file.c_str(), GA_ReadOnly);
    ASSERT_NE(nullptr, h);
    const char* at = GDALGetMetadataItem(GDALGetRasterBand(h, 1), "BLOCK_OFFSET_0_30", "TIFF");
    ASSERT_NE(nullptr, at);
    const long offset = std::atol(at);
    GDALClose(h);
    FILE* f = std::fopen(file.c_str(), "r+b");
    std::fseek(f, offset, SEEK_SET);
    const std::string junk(16, '\xA5');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);

    CDatasetRaster* r = Raster("R", CElemDatasetInfo::Grid, ipf8Bit, 64, 60, 16);
    ASSERT_NE(nullptr, r);
    r->SetNoValue(255);
    EXPECT_EQ(-4, r->Append(file.c_str(), At(0, 0), ftTIFF, 0));
    // Rows before the damaged one were written (and stay in the cache until it
    // is released); the rest were not.
    EXPECT_EQ(7.0 * 5 + 29, r->GetValue(5, 29));
    EXPECT_EQ(255.0, r->GetValue(5, 30));
    EXPECT_EQ(255.0, r->GetValue(5, 59));
}

TEST_F(RasterAppend, PyramidsFollowTheAppendedCells)
{
    CDatasetRaster* r = Raster("R", CElemDatasetInfo::Grid, ipfLong, 4, 4, 2);
    ASSERT_NE(nullptr, r);
    ASSERT_TRUE(r->BuildPyramid(1, 0));
    const std::string file = WriteText("g.asc", Grid(2, 2, -9999, "4 4\n8 8\n"));
    ASSERT_EQ(1, r->Append(file.c_str(), CRect2D(100, 200, 120, 180), ftAsciiGrid, 0));
    auto* level = dynamic_cast<CDatasetRaster*>(r->GetPyramidDatasets()->GetAt(0));
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(6.0, level->GetValue(0, 0));
    EXPECT_EQ(kNv, level->GetValue(1, 1));
}

}  // namespace
