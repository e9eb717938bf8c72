// The grid readers and the TIFF reader: formats by band type, rows in an
// asked-for layout with no-data cells replaced, TIFF band order, and each
// reader keeping to its own driver.
#include "support/TvTestImgFile.h"
#include "support/TvTestOwnFiles.h"
#include "support/TvTestSupport.h"
#include "tvbase/ImgScanLine.h"
#include "tvimgio/tvimgio.h"

#include <gtest/gtest.h>

#include <gdal.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ImgFileGrid : public ::testing::Test {
protected:
    ImgFileGrid()
    {
        char tmpl[] = "/tmp/tvcore-grid-XXXXXX";
        dir = ::mkdtemp(tmpl);
        GDALAllRegister();
    }
    ~ImgFileGrid() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A file of one row of values (several bands hold the same row plus b).
    std::string Write(const char* driver, const char* name, GDALDataType type, const std::vector<double>& row,
                      int bands = 1, const double* noData = nullptr)
    {
        const std::string path = (dir / name).string();
        const int w = static_cast<int>(row.size());
        GDALDatasetH h = GDALCreate(GDALGetDriverByName(driver), path.c_str(), w, 2, bands, type, nullptr);
        EXPECT_NE(nullptr, h) << driver;
        if (!h)
            return path;
        for (int b = 1; b <= bands; ++b) {
            GDALRasterBandH band = GDALGetRasterBand(h, b);
            if (noData)
                GDALSetRasterNoDataValue(band, *noData);
            std::vector<double> v(row);
            for (double& x : v)
                x += b - 1;
            for (int y = 0; y < 2; ++y)
                EXPECT_EQ(CE_None, GDALRasterIO(band, GF_Write, 0, y, w, 1, v.data(), w, 1, GDT_Float64, 0, 0));
        }
        GDALClose(h);
        return path;
    }

    fs::path dir;
};

std::vector<double> Values(const CImgScanLine& line)
{
    std::vector<double> out;
    for (long i = 0; i < line.GetCellCount(); ++i)
        out.push_back(line.GetValue(i));
    return out;
}

TEST_F(ImgFileGrid, FormatFollowsTheBandType)
{
    struct Case {
        GDALDataType type;
        ImgPixelFormat format;
        long widthBytes;  // of 3 cells, padded to 4 bytes
    } cases[] = {
        {GDT_Byte, ipf8Bit, 4},     {GDT_Int16, ipf16Bit, 8},     {GDT_UInt16, ipfLong, 12},
        {GDT_Int32, ipfLong, 12},   {GDT_Float32, ipfFloat, 12}, {GDT_UInt32, ipfDouble, 24},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("t") + GDALGetDataTypeName(c.type) + ".bil";
        const std::string path = Write("EHdr", name.c_str(), c.type, {1, 2, 3});
        CImgFileBILGrid f;
        ASSERT_TRUE(f.OpenForRead(path.c_str())) << name;
        ASSERT_TRUE(f.LoadImageA()) << name;
        EXPECT_EQ(c.format, f.GetPixelFormat()) << name;
        EXPECT_EQ(c.format, f.GetCellFormat()) << name;
        EXPECT_EQ(c.widthBytes, f.GetWidthBytes()) << name;
        CImgScanLine line;
        ASSERT_EQ(CImgScanLine::RowBytes(c.format, 3), f.ReadScanLine(1, line)) << name;
        EXPECT_EQ(std::vector<double>({1, 2, 3}), Values(line)) << name;
        EXPECT_EQ(-1, f.ReadScanLine(2, line)) << name;
        EXPECT_EQ(-1, f.ReadScanLine(-1, line)) << name;
    }
}

TEST_F(ImgFileGrid, RowsInTheAskedLayoutWithNoDataReplaced)
{
    const double noData = 65535;
    const std::string path = Write("EHdr", "u.bil", GDT_UInt16, {65535, 40000, 7}, 1, &noData);
    CImgFileBILGrid f;
    ASSERT_TRUE(f.OpenForRead(path.c_str()));
    ASSERT_TRUE(f.LoadImageA());
    // Formats that hold no grid values are refused and change nothing.
    for (ImgPixelFormat bad : {ipf1Bit, ipf4Bit, ipf24Bit, ipf32Bit, ipf64Bit})
        EXPECT_FALSE(f.SetCellFormat(bad, 0)) << static_cast<int>(bad);
    EXPECT_EQ(ipfLong, f.GetCellFormat());
    struct Case {
        ImgPixelFormat format;
        double noValue;
        std::vector<double> want;
    } cases[] = {
        {ipfLong, -9999, {-9999, 40000, 7}},
        {ipfDouble, -1, {-1, 40000, 7}},
        // Values beyond the format are clamped as GDAL converts them.
        {ipf16Bit, -9999, {-9999, 32767, 7}},
        {ipf8Bit, 0, {0, 255, 7}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(f.SetCellFormat(c.format, c.noValue));
        CImgScanLine line(ipf8Bit, 1);
        ASSERT_EQ(CImgScanLine::RowBytes(c.format, 3), f.ReadScanLine(0, line));
        EXPECT_EQ(c.format, line.GetPixelFormat());
        EXPECT_EQ(c.want, Values(line)) << static_cast<int>(c.format);
    }
}

TEST_F(ImgFileGrid, TiffRowsKeepTheFilesBandOrder)
{
    const std::string rgb = Write("GTiff", "rgb.tif", GDT_Byte, {10, 40}, 3);
    CImgFileTiff f;
    ASSERT_TRUE(f.OpenForRead(rgb.c_str()));
    ASSERT_TRUE(f.LoadImageA());
    EXPECT_EQ(ipf24Bit, f.GetPixelFormat());
    EXPECT_EQ(0, f.IsGrid());
    CImgScanLine line;
    ASSERT_EQ(6, f.ReadScanLine(0, line));
    const BYTE* p = line.GetData();
    EXPECT_EQ(std::vector<int>({10, 11, 12, 40, 41, 42}), std::vector<int>(p, p + 6));

    const std::string grid = Write("GTiff", "g.tif", GDT_Int32, {-7, 100000});
    CImgFileTiff g;
    ASSERT_TRUE(g.OpenForRead(grid.c_str()));
    ASSERT_TRUE(g.LoadImageA());
    EXPECT_EQ(ipfLong, g.GetPixelFormat());
    EXPECT_EQ(1, g.IsGrid());
    EXPECT_EQ(8, g.GetWidthBytes());
    ASSERT_EQ(8, g.ReadScanLine(1, line));
    EXPECT_EQ(std::vector<double>({-7, 100000}), Values(line));

    // Several bands of wider numbers are no image and no grid.
    const std::string multi = Write("GTiff", "m.tif", GDT_Int16, {1, 2}, 2);
    CImgFileTiff m;
    ASSERT_TRUE(m.OpenForRead(multi.c_str()));
    EXPECT_FALSE(m.LoadImageA());
    EXPECT_EQ(-1, m.ReadScanLine(0, line));
}

TEST_F(ImgFileGrid, EachReaderOpensOnlyItsOwnFiles)
{
    const std::string tif = Write("GTiff", "a.tif", GDT_Int16, {1, 2});
    // (Another name than the TIFF's: the BIL driver reads any file beside a
    // ".hdr" of its name.)
    const std::string bil = Write("EHdr", "b.bil", GDT_Int16, {1, 2});
    CImgFileTiff tiff;
    CImgFileBILGrid bilReader;
    CImgFileUSGrid dem;
    CImgFileArcGrd arc;
    EXPECT_TRUE(tiff.OpenForRead(tif.c_str()));
    EXPECT_FALSE(tiff.OpenForRead(bil.c_str()));
    EXPECT_TRUE(bilReader.OpenForRead(bil.c_str()));
    EXPECT_FALSE(bilReader.OpenForRead(tif.c_str()));
    EXPECT_FALSE(dem.OpenForRead(bil.c_str()));
    EXPECT_FALSE(arc.OpenForRead(tif.c_str()));
    EXPECT_FALSE(arc.OpenForRead((dir / "missing").c_str()));
    // Nothing is read from a reader that is not open.
    CImgScanLine line;
    EXPECT_FALSE(arc.LoadImageA());
    EXPECT_EQ(-1, arc.ReadScanLine(0, line));
}

// A block far larger than its image and above the byte cap makes every read
// allocate it whole (a damaged header of a few bytes asked for gigabytes):
// such a file is refused. Tiles larger than a small image are read.
TEST_F(ImgFileGrid, BlocksOutOfProportionAreRefused)
{
    struct Case {
        const char* name;
        GDALDataType type;
        int tile;  // 0: stripped
        int tileRows;
        bool readable;
    } cases[] = {
        {"strips.tif", GDT_Int16, 0, 0, true},
        {"tile512.tif", GDT_Int16, 512, 512, true},
        {"tile512.byte.tif", GDT_Byte, 512, 512, true},
        {"heavy.tif", GDT_Int16, 8192, 4112, false},       // 67 MB in one tile
        {"heavy.byte.tif", GDT_Byte, 8192, 8208, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        char tile[16], rows[16];
        std::snprintf(tile, sizeof tile, "%d", c.tile);
        std::snprintf(rows, sizeof rows, "%d", c.tileRows);
        const char* tiled[] = {"TILED=YES", "COMPRESS=DEFLATE", nullptr, nullptr, nullptr};
        std::string bx = std::string("BLOCKXSIZE=") + tile, by = std::string("BLOCKYSIZE=") + rows;
        tiled[2] = bx.c_str();
        tiled[3] = by.c_str();
        GDALDatasetH h = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 3, 2, 1, c.type,
                                    c.tile ? const_cast<char**>(tiled) : nullptr);
        ASSERT_NE(nullptr, h);
        std::vector<double> cells = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(h, 1), GF_Write, 0, 0, 3, 2, cells.data(), 3, 2,
                                        GDT_Float64, 0, 0));
        GDALClose(h);
        CImgFileTiff tiff;
        ASSERT_TRUE(tiff.OpenForRead(path.c_str()));
        EXPECT_EQ(c.readable, tiff.LoadImageA() != 0);
        CImgScanLine line;
        EXPECT_EQ(c.readable, tiff.ReadScanLine(1, line) > 0);
    }
}

}  // namespace

namespace {

// The readers read a file an open data source of the program uses as any
// other, under any name and as a side file GDAL looks for beside an image
// (a ".hdr", ".aux.xml" or world file that is one): the data source's
// locks (of its own open file description) stay, and the file is not
// changed. A file that is no image does not open, nothing posted.
TEST_F(ImgFileGrid, ReadersReadAFileOfAnOpenDataSourceAndLeaveItsLocks)
{
    const std::string tif = Write("GTiff", "a.tif", GDT_Int16, {1, 2});
    const std::string bil = Write("EHdr", "b.bil", GDT_Int16, {1, 2});
    const std::string store = (dir / "t.tvdb").string();
    { std::ofstream(store) << "a data source's file"; }
    tvtest::RegisteredFile registered(store);
    tvtest::HeldLock lock(store);
    ASSERT_TRUE(lock.Taken());
    fs::create_hard_link(store, dir / "a.tif.aux.xml");
    fs::create_hard_link(store, dir / "a.tfw");
    fs::create_hard_link(store, dir / "hardlink.tif");
    fs::remove(dir / "b.hdr");
    fs::create_hard_link(store, dir / "b.hdr");
    {
        // The file itself, under another name.
        tvtest::LogCapture log;
        CImgFileTiff tiff;
        EXPECT_FALSE(tiff.OpenForRead((dir / "hardlink.tif").c_str()));
        EXPECT_EQ(0, log.Count());
        EXPECT_TRUE(lock.Held());
    }
    {
        // Its side files are the data source's file: the cells are read.
        CImgFileTiff tiff;
        ASSERT_TRUE(tiff.OpenForRead(tif.c_str()));
        ASSERT_TRUE(tiff.LoadImageA());
        CImgScanLine line;
        ASSERT_GT(tiff.ReadScanLine(1, line), 0);
        EXPECT_EQ((std::vector<double>{1, 2}), Values(line));
        tiff.Close();
        EXPECT_TRUE(lock.Held());
    }
    {
        // A grid whose header is the data source's file cannot be read.
        tvtest::LogCapture log;
        CImgFileBILGrid grid;
        EXPECT_FALSE(grid.OpenForRead(bil.c_str()) && grid.LoadImageA());
        EXPECT_EQ(0, log.Count());
        EXPECT_TRUE(lock.Held());
    }
    EXPECT_EQ("a data source's file", lock.Bytes());
}

// A name in one of GDAL's virtual file systems is read through that system,
// whatever the files of the file system it reads: a zip archive (also in
// braces under another name, or as a range of a file), a gzip file, a range
// of a file, a sparse file's region, or a range of an archive's member,
// each read from a file an open data source of the program uses or from a
// copy, reads the image, and the data source keeps its locks on its files.
TEST_F(ImgFileGrid, VirtualNamesReadTheirFilesAndLeaveTheLocks)
{
    const std::string tif = Write("GTiff", "a.tif", GDT_Int16, {1, 2});
    const std::string size = std::to_string(fs::file_size(tif));
    const auto at = [&](const std::string& name) { return (dir / name).string(); };
    std::string zipSize;
    for (const std::string stem : {"own", "free"}) {
        ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsizip/" + at(stem + ".zip") + "/a.tif"));
        ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsigzip/" + at(stem + ".gz")));
        fs::copy_file(tif, at(stem + ".tif"));
        fs::create_hard_link(at(stem + ".zip"), at(stem + ".tvdb"));
        std::ofstream(at(stem + ".xml")) << tvtest::SparseDescription(at(stem + ".tif"), false, fs::file_size(tif));
        zipSize = std::to_string(fs::file_size(at(stem + ".zip")));
    }
    std::vector<std::unique_ptr<tvtest::RegisteredFile>> registered;
    std::vector<std::unique_ptr<tvtest::HeldLock>> locks;
    for (const char* own : {"own.zip", "own.gz", "own.tif"}) {
        registered.push_back(std::make_unique<tvtest::RegisteredFile>(at(own)));
        locks.push_back(std::make_unique<tvtest::HeldLock>(at(own)));
        ASSERT_TRUE(locks.back()->Taken());
    }
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> name;  // of "own" or "free"
    } cases[] = {
        {"zip", [&](const std::string& s) { return "/vsizip/" + at(s + ".zip") + "/a.tif"; }},
        {"zip-in-braces", [&](const std::string& s) { return "/vsizip/{" + at(s + ".tvdb") + "}/a.tif"; }},
        {"zip-as-a-range",
         [&](const std::string& s) { return "/vsizip/vsisubfile/0_" + zipSize + "," + at(s + ".zip") + "/a.tif"; }},
        {"gzip", [&](const std::string& s) { return "/vsigzip/" + at(s + ".gz"); }},
        {"range", [&](const std::string& s) { return "/vsisubfile/0_" + size + "," + at(s + ".tif"); }},
        {"sparse", [&](const std::string& s) { return "/vsisparse/" + at(s + ".xml"); }},
        {"member-as-a-range",
         [&](const std::string& s) { return "/vsisubfile/0_" + size + ",/vsizip/" + at(s + ".zip") + "/a.tif"; }},
    };
    for (const auto& c : cases) {
        for (const char* stem : {"own", "free"}) {
            SCOPED_TRACE(std::string(c.what) + " of " + stem);
            const std::string name = c.name(stem);
            EXPECT_EQ(nullptr, CImgFile::RefusedName(name.c_str()));
            CImgFileTiff tiff;
            ASSERT_TRUE(tiff.OpenForRead(name.c_str()));
            ASSERT_TRUE(tiff.LoadImageA());
            CImgScanLine line;
            ASSERT_GT(tiff.ReadScanLine(1, line), 0);
            EXPECT_EQ((std::vector<double>{1, 2}), Values(line));
            tiff.Close();
            for (const auto& lock : locks)
                EXPECT_TRUE(lock->Held());
        }
    }
    EXPECT_EQ(nullptr, CImgFile::RefusedName("/vsimem/a.tif"));
    EXPECT_EQ(nullptr, CImgFile::RefusedName(at("file:a.tif").c_str()));
}

// GDAL's network file systems read no local file: a name that has one read
// a "file:" URL, in any spelling a caller gives (the URL after the system's
// prefix or as its "url" option, escaped, in capitals, the streaming
// forms, nested in another system's name), or a file of HTTP headers, is
// refused before GDAL sees it, with the reason, and waits on nothing (a
// pipe named by such a URL is never opened). Other network names are
// GDAL's to try.
TEST_F(ImgFileGrid, NetworkNamesReadNoLocalFile)
{
    const std::string tif = Write("GTiff", "a.tif", GDT_Int16, {1, 2});
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string zip = (dir / "a.zip").string();
    ASSERT_TRUE(tvtest::CopyWithGdal(tif, "/vsizip/" + zip + "/a.tif"));
    const std::string names[] = {
        "/vsicurl/file://" + tif,
        "/vsicurl/file://localhost" + tif,
        "/vsicurl/FILE://" + tif,
        "/vsicurl/file:" + tif,
        "/vsicurl/file://" + fifo,
        "/vsicurl?url=file%3A%2F%2F" + tif,
        "/vsicurl?use_head=no&URL=file://" + tif,
        "/vsicurl?url=file%253A%252F%252F" + tif,
        "/vsicurl_streaming/file://" + tif,
        "/vsicurl_streaming/file://" + fifo,
        "/vsiwebhdfs/file://" + tif,
        "/vsizip/{/vsicurl/file://" + zip + "}/a.tif",
        "/vsizip//vsicurl/file://" + zip + "/a.tif",
        "/vsisubfile/0_100,/vsicurl/file://" + tif,
        "/vsicurl?header_file=" + tif + "&url=http://127.0.0.1:1/a.tif",
        "/vsicurl?url=http://127.0.0.1:1/a.tif&HEADER_FILE=" + tif,
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const char* why = CImgFile::RefusedName(name.c_str());
        ASSERT_NE(nullptr, why);
        EXPECT_NE(nullptr, std::strstr(why, "GDAL's network file systems do not read"));
        tvtest::LogCapture log;
        CImgFileTiff tiff;
        EXPECT_FALSE(tiff.OpenForRead(name.c_str()));
        EXPECT_EQ(0, log.Count());
    }
    EXPECT_EQ(nullptr, CImgFile::RefusedName("/vsicurl/http://127.0.0.1:1/a.tif"));
    EXPECT_EQ(nullptr, CImgFile::RefusedName("/vsicurl?url=https://127.0.0.1:1/file.tif"));
}

}  // namespace
