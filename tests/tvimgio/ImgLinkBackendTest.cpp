// The GDAL back end of the linked-image readers: the files it opens, their
// georeference, decoded windows (overviews serve zoomed-out ones), the
// check that the readers put every back end's windows through, and the
// descriptors an open file holds.
#include "support/TvTestImgFile.h"
#include "support/TvTestLinkBackend.h"
#include "support/TvTestSupport.h"

#include "tvimgio/ImgLinkBackend.h"

#include <gdal.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

double Cell(int b, int x, int y) { return (x * 3 + y * 5 + b * 70) % 256; }

TEST(ImgLinkBackend, OpensImagesOfByteBandsOnly)
{
    tvtest::ScratchDir dir;
    const double gt[6] = {500, 2.5, 0, 900, 0, -1.5};
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", dir.Path("rgb.tif"), 30, 20, 3, Cell, gt, {"TILED=YES"}));
    ASSERT_TRUE(tvtest::WriteGdalImage("JP2OpenJPEG", dir.Path("grey.jp2"), 30, 20, 1, Cell, nullptr,
                                       {"QUALITY=100", "REVERSIBLE=YES"}));
    ASSERT_TRUE(tvtest::WriteErdasImage(dir.Path("dem.img"), 30, 20, 1, Cell, nullptr, 3 /* Int16 */));
    std::ofstream(dir.Path("junk.ecw")) << "not an image at all";

    std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
    ASSERT_EQ(1, b->Open(dir.Path("rgb.tif").c_str()));
    EXPECT_EQ(30, b->GetWidth());
    EXPECT_EQ(20, b->GetHeight());
    EXPECT_EQ(3, b->GetBandCount());
    double ox = 0, oy = 0, cx = 0, cy = 0;
    ASSERT_EQ(1, b->GetGeoTransform(ox, oy, cx, cy));
    EXPECT_EQ(500, ox);
    EXPECT_EQ(900, oy);
    EXPECT_EQ(2.5, cx);
    EXPECT_EQ(-1.5, cy);

    ASSERT_EQ(1, b->Open(dir.Path("grey.jp2").c_str()));
    EXPECT_EQ(1, b->GetBandCount());
    EXPECT_EQ(0, b->GetGeoTransform(ox, oy, cx, cy));
    tv::ImgLinkWindow w;
    ASSERT_EQ(1, b->Decode(3, 4, 10, 6, 7, 2, w));
    EXPECT_EQ(8, w.nRowBytes);  // 7 bytes padded to 8
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(Cell(0, 3 + x, 4 + y), w.aBytes[static_cast<size_t>(y * 8 + x)]);

    // Cells of another type than bytes, and files of no image format.
    EXPECT_EQ(0, b->Open(dir.Path("dem.img").c_str()));
    EXPECT_EQ(0, b->Open(dir.Path("junk.ecw").c_str()));
    EXPECT_EQ(0, b->Open(dir.Path("missing.tif").c_str()));
    EXPECT_EQ(0, b->Decode(0, 0, 1, 1, 1, 1, w));
}

TEST(ImgLinkBackend, WindowsAreBlueGreenRedAndZoomedOutOnesComeFromOverviews)
{
    tvtest::ScratchDir dir;
    const std::string file = dir.Path("o.tif");
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", file, 64, 64, 3, Cell, nullptr, {"TILED=YES"}, 1));
    std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
    ASSERT_EQ(1, b->Open(file.c_str()));
    tv::ImgLinkWindow w;
    ASSERT_EQ(1, b->Decode(10, 20, 15, 23, 5, 3, w));
    EXPECT_EQ(16, w.nRowBytes);
    EXPECT_EQ(10, w.nLeft);
    EXPECT_EQ(23, w.nBottom);
    std::vector<unsigned char> want;
    ASSERT_TRUE(tvtest::ReadGdalWindow(file, 10, 20, 5, 3, want));
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(want[static_cast<size_t>(y * 15 + i)], w.aBytes[static_cast<size_t>(y * 16 + i)]);
    b->Close();

    // An overview of another colour: a window at half resolution shows it.
    {
        GDALAllRegister();
        GDALDatasetH ds = GDALOpen(file.c_str(), GA_Update);
        ASSERT_NE(nullptr, ds);
        for (int band = 1; band <= 3; ++band)
            GDALFillRaster(GDALGetOverview(GDALGetRasterBand(ds, band), 0), 77, 0);
        GDALClose(ds);
    }
    ASSERT_EQ(1, b->Open(file.c_str()));
    ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 32, 32, w));
    EXPECT_EQ(77, w.aBytes[0]);
    ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 64, 64, w));
    EXPECT_EQ(Cell(2, 0, 0), w.aBytes[0]);
}

TEST(ImgLinkBackend, WindowsAreCheckedAndRepacked)
{
    auto window = [](long w, long h, long row, size_t bytes) {
        tv::ImgLinkWindow win;
        win.nLeft = 0;
        win.nTop = 0;
        win.nRight = w;
        win.nBottom = h;
        win.nWidth = w;
        win.nHeight = h;
        win.nRowBytes = row;
        win.aBytes.assign(bytes, 0);
        for (size_t i = 0; i < bytes; ++i)
            win.aBytes[i] = static_cast<unsigned char>(i);
        return win;
    };
    const struct {
        long w, h, row;
        size_t bytes;
        int bands;
        bool ok;
        long rowAfter;
    } cases[] = {
        {5, 2, 16, 32, 3, true, 16},   // rows of whole words already
        {5, 2, 15, 30, 3, true, 16},   // unpadded rows
        {5, 2, 24, 48, 3, true, 16},   // longer rows
        {5, 2, 14, 30, 3, false, 0},   // rows shorter than the pixels
        {5, 2, 16, 31, 3, false, 0},   // fewer bytes than rows
        {0, 2, 16, 32, 3, false, 0},   // no width
        {2, 2, 2, 4, 1, true, 4},
        {2, 2, 8, 16, 7, true, 8},     // four bytes a pixel for many bands
    };
    for (const auto& c : cases) {
        tv::ImgLinkWindow win = window(c.w, c.h, c.row, c.bytes);
        EXPECT_EQ(c.ok, tv::NormalizeImgLinkWindow(win, c.bands)) << c.w << " " << c.row << " " << c.bytes;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.rowAfter, win.nRowBytes);
        ASSERT_GE(win.aBytes.size(), static_cast<size_t>(c.rowAfter * c.h));
        // The second row starts with the source's second row.
        EXPECT_EQ(static_cast<unsigned char>(c.row), win.aBytes[static_cast<size_t>(c.rowAfter)]);
    }
    tv::ImgLinkWindow empty = window(3, 3, 12, 36);
    empty.nRight = empty.nLeft;
    EXPECT_FALSE(tv::NormalizeImgLinkWindow(empty, 3));
    EXPECT_EQ(1, tv::ImgLinkPixelBytes(0));
    EXPECT_EQ(2, tv::ImgLinkPixelBytes(2));
    EXPECT_EQ(4, tv::ImgLinkPixelBytes(12));
}

// ---------------------------------------------------------------------------
// Side files
// ---------------------------------------------------------------------------

// World files: cells of 2 × 3 with the upper-left corner at (1000, 5000),
// cells of 4 × 4 with it at (100, 300) (a world file names the centre of
// the upper-left cell), and words where numbers belong.
const std::string kWorld1 = "2\n0\n0\n-3\n1001\n4998.5\n";
const std::string kWorld2 = "4\n0\n0\n-4\n102\n298\n";
const std::string kWords = "two\nzero\nzero\nminus three\n1001\n4998.5\n";

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A BMP is placed by its world file as GDAL's BMP driver places it: ".bpw",
// ".bmpw", then ".wld", each in lower case, else in upper case (a name
// found in lower case decides for its extension, also when it holds no
// georeference). A symbolic link to a world file is read as the file.
TEST(ImgLinkBackend, WorldFilesPlaceABmpAsGdalReadsThem)
{
    tvtest::ScratchDir dir;
    struct World {
        const char* ext;
        std::string text;
        bool viaLink;
    };
    const struct {
        const char* image;
        std::vector<World> worlds;
        int placed;  // 0 not placed, 1 by kWorld1, 2 by kWorld2
    } cases[] = {
        {"none.bmp", {}, 0},
        {"a.bmp", {{"bpw", kWorld1, false}}, 1},
        {"b.bmp", {{"BPW", kWorld1, false}}, 1},
        {"c.bmp", {{"bmpw", kWorld1, false}}, 1},
        {"d.bmp", {{"BMPW", kWorld1, false}}, 1},
        {"e.bmp", {{"wld", kWorld1, false}}, 1},
        {"f.bmp", {{"WLD", kWorld1, false}}, 1},
        {"g.bmp", {{"bpw", kWorld2, false}, {"bmpw", kWorld1, false}, {"wld", kWorld1, false}}, 2},
        {"h.bmp", {{"bpw", kWorld2, false}, {"BPW", kWorld1, false}}, 2},
        {"i.bmp", {{"bmpw", kWorld2, false}, {"wld", kWorld1, false}}, 2},
        // Words in ".bpw" pass on to ".bmpw", never to ".BPW".
        {"j.bmp", {{"bpw", kWords, false}, {"BPW", kWorld1, false}, {"bmpw", kWorld2, false}}, 2},
        {"k.bmp", {{"wld", kWords, false}}, 0},
        {"L.BMP", {{"bpw", kWorld1, false}}, 1},
        {"m.bmp", {{"tfw", kWorld1, false}, {"jgw", kWorld1, false}}, 0},
        {"n.bmp", {{"bpw", kWorld2, true}, {"wld", kWorld1, false}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = dir.Path(c.image);
        ASSERT_TRUE(tvtest::WriteGdalImage("BMP", image, 8, 8, 3, Cell));
        std::filesystem::remove(image + ".aux.xml");
        const std::string base = image.substr(0, image.rfind('.') + 1);
        for (const World& w : c.worlds) {
            const std::string name = base + w.ext;
            if (w.viaLink) {
                WriteText(name + ".target", w.text);
                std::filesystem::create_symlink(name + ".target", name);
            } else {
                WriteText(name, w.text);
            }
        }
        std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
        ASSERT_EQ(1, b->Open(image.c_str()));
        double ox = 0, oy = 0, cx = 0, cy = 0;
        ASSERT_EQ(c.placed != 0 ? 1 : 0, b->GetGeoTransform(ox, oy, cx, cy));
        if (c.placed != 0) {
            EXPECT_EQ(c.placed == 1 ? 1000 : 100, ox);
            EXPECT_EQ(c.placed == 1 ? 5000 : 300, oy);
            EXPECT_EQ(c.placed == 1 ? 2 : 4, cx);
            EXPECT_EQ(c.placed == 1 ? -3 : -4, cy);
        }
        // As GDAL's own open of the file places it.
        GDALDatasetH ds = GDALOpen(image.c_str(), GA_ReadOnly);
        ASSERT_NE(nullptr, ds);
        double gt[6];
        EXPECT_EQ(c.placed != 0, GDALGetGeoTransform(ds, gt) == CE_None);
        if (c.placed != 0) {
            EXPECT_EQ(gt[0], ox);
            EXPECT_EQ(gt[3], oy);
        }
        GDALClose(ds);
    }
}

// What is put under a side file's name: a pipe, a device (through a
// symbolic link) or a socket.
enum class Odd { Pipe, Device, Socket };

bool MakeOdd(Odd kind, const std::string& path)
{
    switch (kind) {
    case Odd::Pipe:
        return mkfifo(path.c_str(), 0600) == 0;
    case Odd::Device:
        return symlink("/dev/zero", path.c_str()) == 0;
    case Odd::Socket: {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path)
            return mkfifo(path.c_str(), 0600) == 0;  // no socket of so long a name
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (s >= 0)
            close(s);
        return ok;
    }
    }
    return false;
}

// A pipe, a device or a socket under any name that GDAL looks for beside an
// image neither blocks nor places it: the file opens, decodes at full and
// reduced size as it does alone, and has no georeference; a regular world
// file after such names still places a BMP. (In a child process, which an
// alarm ends should a read block.)
TEST(ImgLinkBackend, NothingUnderASideFilesNameBlocksOrPlacesTheFile)
{
    tvtest::ScratchDir dir;
    const struct {
        const char* driver;
        const char* file;
        int bands;
    } formats[] = {
        {"BMP", "x.bmp", 3},  {"JP2OpenJPEG", "x.jp2", 1}, {"GTiff", "x.tif", 3}, {"PNG", "x.png", 3},
        {"JPEG", "x.jpg", 3}, {"GIF", "x.gif", 1},         {"WEBP", "x.webp", 3},
    };
    // The windows each file gives alone: all of it, and at half size.
    std::vector<std::pair<tv::ImgLinkWindow, tv::ImgLinkWindow>> alone;
    std::vector<std::string> names;
    for (const auto& f : formats) {
        const std::string file = dir.Path(f.file);
        ASSERT_TRUE(tvtest::WriteGdalImage(f.driver, file, 64, 64, f.bands, Cell)) << f.file;
        std::filesystem::remove(file + ".aux.xml");
        std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
        ASSERT_EQ(1, b->Open(file.c_str())) << f.file;
        std::pair<tv::ImgLinkWindow, tv::ImgLinkWindow> w;
        ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 64, 64, w.first));
        ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 32, 32, w.second));
        alone.push_back(w);
        for (const std::string& n : tvtest::SideNames(file))
            names.push_back(n);
    }
    // A BMP with odd files under its first world-file names and a regular
    // ".wld" after them.
    const std::string placed = dir.Path("p.bmp");
    ASSERT_TRUE(tvtest::WriteGdalImage("BMP", placed, 8, 8, 3, Cell));
    std::filesystem::remove(placed + ".aux.xml");
    WriteText(dir.Path("p.wld"), kWorld1);
    for (const char* ext : {"bpw", "BPW", "bmpw", "BMPW"})
        names.push_back(dir.Path("p.") + ext);
    // The files share their base name ("x.aux" lies beside all of them).
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    // Every file opens and decodes as it does alone, without georeference;
    // the BMP with a ".wld" after the odd names is placed by it.
    const auto readAll = [&]() {
        for (size_t i = 0; i < std::size(formats); ++i) {
            SCOPED_TRACE(formats[i].file);
            std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
            ASSERT_EQ(1, b->Open(dir.Path(formats[i].file).c_str()));
            double ox = 0, oy = 0, cx = 0, cy = 0;
            EXPECT_EQ(0, b->GetGeoTransform(ox, oy, cx, cy));
            tv::ImgLinkWindow full, half;
            ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 64, 64, full));
            EXPECT_EQ(alone[i].first.aBytes, full.aBytes);
            ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 32, 32, half));
            EXPECT_EQ(alone[i].second.aBytes, half.aBytes);
            b->Close();
        }
        std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
        ASSERT_EQ(1, b->Open(placed.c_str()));
        double ox = 0, oy = 0, cx = 0, cy = 0;
        ASSERT_EQ(1, b->GetGeoTransform(ox, oy, cx, cy));
        EXPECT_EQ(1000, ox);
        EXPECT_EQ(5000, oy);
    };
    const std::pair<Odd, const char*> kinds[] = {{Odd::Pipe, "pipe"}, {Odd::Device, "device"}, {Odd::Socket, "socket"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.second);
        for (const std::string& n : names)
            ASSERT_TRUE(MakeOdd(kind.first, n)) << n;
        EXPECT_TRUE(tvtest::InChild(60, readAll));
        for (const std::string& n : names)
            std::filesystem::remove(n);
    }
}

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------

// An image of 300 × 300 cells: at that size the JPEG driver has
// reduced-size views, for which it opens its file again, and a JPEG 2000
// file is written in tiles, which the driver decodes in threads that open
// the file again. True when written.
bool WriteOf300(const char* pszDriver, const std::string& path, int nBands, tvtest::CellValue value)
{
    if (std::strcmp(pszDriver, "JP2OpenJPEG") == 0)
        return tvtest::WriteGdalImage(pszDriver, path, 300, 300, nBands, value, nullptr,
                                      {"BLOCKXSIZE=128", "BLOCKYSIZE=128"});
    return tvtest::WriteGdalImage(pszDriver, path, 300, 300, nBands, value);
}

// The whole file decoded at full size and at a quarter of it.
void DecodeWholeAndQuarter(tv::ImgLinkBackend& b, tv::ImgLinkWindow& whole, tv::ImgLinkWindow& quarter)
{
    ASSERT_EQ(1, b.Decode(0, 0, 300, 300, 300, 300, whole));
    ASSERT_EQ(1, b.Decode(0, 0, 300, 300, 75, 75, quarter));
}

// An open file holds one descriptor of the process, however often GDAL
// opens it while reading, and none once closed; read through it, the file
// gives the cells GDAL reads from the file's own name.
TEST(ImgLinkBackend, AnOpenFileHoldsOneDescriptor)
{
    tvtest::ScratchDir dir;
    const struct {
        const char* driver;
        const char* file;
        int bands;
    } formats[] = {
        {"GTiff", "d.tif", 3}, {"BMP", "d.bmp", 3},   {"PNG", "d.png", 3},          {"JPEG", "d.jpg", 3},
        {"GIF", "d.gif", 1},   {"WEBP", "d.webp", 3}, {"JP2OpenJPEG", "d.jp2", 1},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.file);
        const std::string file = dir.Path(f.file);
        ASSERT_TRUE(WriteOf300(f.driver, file, f.bands, Cell));
        std::filesystem::remove(file + ".aux.xml");
        tv::ImgLinkWindow whole, quarter;
        // Once before counting: what GDAL opens for good on a format's
        // first use is none of the link's.
        std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
        ASSERT_EQ(1, b->Open(file.c_str()));
        DecodeWholeAndQuarter(*b, whole, quarter);
        b->Close();

        const int before = tvtest::OpenDescriptorCount();
        ASSERT_EQ(1, b->Open(file.c_str()));
        EXPECT_EQ(before + 1, tvtest::OpenDescriptorCount());
        DecodeWholeAndQuarter(*b, whole, quarter);
        EXPECT_EQ(before + 1, tvtest::OpenDescriptorCount());
        b->Close();
        EXPECT_EQ(before, tvtest::OpenDescriptorCount());
        std::vector<unsigned char> cells;  // rows of 300 or 900 bytes, whole words already
        ASSERT_TRUE(tvtest::ReadGdalWindow(file, 0, 0, 300, 300, cells));
        EXPECT_TRUE(cells == whole.aBytes);
    }
}

// The cells of the decoy files: none of the linked files' cells.
double DecoyCell(int b, int x, int y) { return 255 - Cell(b, x, y); }

// GDAL opens a linked file again after the link opened it (for the JPEG
// driver's reduced-size views, for each of the JPEG 2000 driver's decoding
// threads). Those opens read the linked file even when files of the same
// format and size were opened and closed meanwhile and some are still open
// (taking any descriptor number freed since).
TEST(ImgLinkBackend, GdalsLaterOpensReadTheLinkedFileWhateverElseIsOpen)
{
    tvtest::ScratchDir dir;
    const struct {
        const char* driver;
        const char* file;
        const char* decoy;
        int bands;
    } cases[] = {{"JPEG", "a.jpg", "b.jpg", 3}, {"JP2OpenJPEG", "a.jp2", "b.jp2", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir.Path(c.file), decoy = dir.Path(c.decoy);
        ASSERT_TRUE(WriteOf300(c.driver, file, c.bands, Cell));
        ASSERT_TRUE(WriteOf300(c.driver, decoy, c.bands, DecoyCell));
        std::filesystem::remove(file + ".aux.xml");
        std::filesystem::remove(decoy + ".aux.xml");
        // What the file gives to a back end of its own.
        tv::ImgLinkWindow wantWhole, wantQuarter;
        {
            std::unique_ptr<tv::ImgLinkBackend> own = tv::MakeGdalLinkBackend();
            ASSERT_EQ(1, own->Open(file.c_str()));
            DecodeWholeAndQuarter(*own, wantWhole, wantQuarter);
        }

        std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
        ASSERT_EQ(1, b->Open(file.c_str()));
        for (int i = 0; i < 100; ++i) {
            const int fd = open(decoy.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        std::vector<int> held;
        for (int i = 0; i < 32; ++i) {
            held.push_back(open(decoy.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_GE(held.back(), 0);
        }
        tv::ImgLinkWindow whole, quarter;
        DecodeWholeAndQuarter(*b, whole, quarter);
        EXPECT_TRUE(wantWhole.aBytes == whole.aBytes);
        EXPECT_TRUE(wantQuarter.aBytes == quarter.aBytes);
        for (int fd : held)
            close(fd);
    }
}

}  // namespace
