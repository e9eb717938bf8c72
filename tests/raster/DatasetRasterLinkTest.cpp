// Linked MrSID and ECW datasets of the reference engine: making the link,
// its georeference, the stored name, blocks cut out of the linked file, the
// rows of an ECW link and their raw file, and linked files that are bad or
// change behind the link. Images are GeoTIFF files written by GDAL (read
// through the GDAL back end) or scripts played by the scripted back end.
#include "support/TvTestImgFile.h"
#include "support/TvTestLinkBackend.h"
#include "support/TvTestOwnFiles.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/TextUtf8.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvBaseStrings.h"
#include "tvgeom/TvDrawParamaters.h"
#include "tvimgio/ImgFileECW.h"
#include "tvimgio/ImgFileMrSID20.h"
#include "tvimgio/ImgLinkBackend.h"

#include <cpl_vsi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

using tvtest::MakeRaster;
using tvtest::ScratchDir;

const auto kSid = CElemDatasetInfo::MrSID;
const auto kEcw = CElemDatasetInfo::ECW;

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Band b of cell (x, y) of the test images.
double Cell(int b, int x, int y) { return (x * 3 + y * 5 + b * 70) % 256; }

// A tiled GeoTIFF of w × h cells and n bands; true when written.
bool Tiff(const std::string& path, int w, int h, int nBands, const double* gt = nullptr, int nOverviews = 0)
{
    return tvtest::WriteGdalImage("GTiff", path, w, h, nBands, Cell, gt,
                                  {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}, nOverviews);
}

CString Str(const std::string& s) { return CString(s.c_str()); }

bool Link(CDatasetRaster* p, const std::string& file)
{
    return (p->GetType() == kSid ? p->CreateMrSIDLink(Str(file), 0) : p->CreateECWLink(Str(file), 0)) != FALSE;
}

bool HasReader(CDatasetRaster* p) { return p->m_pMrSIDFile != nullptr || p->m_pECWFile != nullptr; }

// A file data source in dir/db, images in dir/img.
class LinkTest : public ::testing::Test {
protected:
    LinkTest()
    {
        std::filesystem::create_directories(dir.Path("db"));
        std::filesystem::create_directories(dir.Path("img"));
        src.reset(new CTvSqliteDataSource());
        EXPECT_TRUE(src->Create(Str(dir.Path("db/src.qdb")), 0, CString()));
    }
    std::string Img(const char* name) const { return dir.Path("img") + "/" + name; }
    CDatasetRaster* Make(const char* name, CElemDatasetInfo::Type type, long block = 64)
    {
        return MakeRaster(src.get(), name, type, ipf24Bit, 8, 8, block);
    }
    // A link, made with the script installed, to a stand-in file.
    CDatasetRaster* Scripted(const char* name, CElemDatasetInfo::Type type)
    {
        WriteText(Img("s.tif"), "scripted");
        CDatasetRaster* p = Make(name, type);
        EXPECT_TRUE(Link(p, Img("s.tif")));
        return p;
    }
    ScratchDir dir;
    std::unique_ptr<CTvSqliteDataSource> src;
};

// ---------------------------------------------------------------------------
// Making the link
// ---------------------------------------------------------------------------
TEST_F(LinkTest, RefusalsLeaveTheHeaderAndNoReader)
{
    ASSERT_TRUE(Tiff(Img("good.tif"), 10, 6, 3));
    WriteText(Img("junk.ecw"), "ECW? no: twelve bytes of nothing an image reader takes");
    WriteText(Img("junk.sid"), std::string(300, '\x5a'));
    // A path of 300 bytes below the image folder (names of 150 bytes each).
    const std::string longDir = Img(std::string(150, 'n').c_str()) + "/" + std::string(150, 'm');
    std::filesystem::create_directories(longDir);
    const std::string longName = longDir + "/x.tif";
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        SCOPED_TRACE(type == kSid ? "MrSID" : "ECW");
        CDatasetRaster* p = Make(type == kSid ? "Sid" : "Ecw", type);
        const CElemImgHeader before = p->m_imgHeader;
        auto unchanged = [&]() {
            EXPECT_EQ(before.GetWidth(), p->m_imgHeader.GetWidth());
            EXPECT_EQ(before.GetPixelFormat(), p->m_imgHeader.GetPixelFormat());
            EXPECT_EQ(CString(), p->GetLinkFileName());
            EXPECT_EQ(0, p->m_imgHeader.GetLinkKind());
            EXPECT_FALSE(HasReader(p));
        };
        {
            tvtest::ErrorCapture errors;
            EXPECT_FALSE(Link(p, Img("missing.tif")));
            ASSERT_TRUE(errors.Has(31332));
            EXPECT_NE(-1, errors.Last().text.Find("missing.tif"));
            unchanged();
        }
        for (const char* junk : {"junk.ecw", "junk.sid"}) {
            tvtest::ErrorCapture errors;
            EXPECT_FALSE(Link(p, Img(junk)));
            ASSERT_TRUE(errors.Has(31334));
            EXPECT_NE(-1, errors.Last().text.Find(junk));
            unchanged();
        }
        {
            // A stored name the header cannot hold whole.
            std::ofstream(longName) << "x";
            tvtest::ErrorCapture errors;
            EXPECT_FALSE(Link(p, longName));
            EXPECT_TRUE(errors.Has(13105));
            EXPECT_EQ(CString("TvDatasetRaster"), errors.Last().unit);
            unchanged();
        }
        {
            // An empty data-source name on a file engine.
            const CString name = src->m_strName;
            src->m_strName.Empty();
            tvtest::ErrorCapture errors;
            EXPECT_FALSE(Link(p, Img("good.tif")));
            EXPECT_TRUE(errors.Has(13105));
            src->m_strName = name;
            unchanged();
        }
        // A closed dataset, and a link of the other kind: one log item each,
        // naming the reason.
        p->Close();
        {
            tvtest::LogCapture log;
            EXPECT_FALSE(Link(p, Img("good.tif")));
            ASSERT_EQ(1, log.Count());
            EXPECT_TRUE(log.Has(13104, 2));
            EXPECT_NE(-1, log.Last().text.Find("not open"));
        }
        ASSERT_TRUE(p->Open());
        {
            tvtest::LogCapture log;
            tvtest::ErrorCapture errors;
            EXPECT_FALSE(type == kSid ? p->CreateECWLink(Str(Img("good.tif")), 0)
                                      : p->CreateMrSIDLink(Str(Img("good.tif")), 0));
            ASSERT_EQ(1, log.Count());
            EXPECT_TRUE(log.Has(13237, 8));
            EXPECT_NE(-1, log.Last().text.Find(type == kSid ? "CreateECWLink" : "CreateMrSIDLink"));
            EXPECT_NE(-1, log.Last().text.Find(type == kSid ? "\"Sid\"" : "\"Ecw\""));
            EXPECT_EQ(CString("TvDatasetRaster"), log.Last().unit);
            EXPECT_EQ(0, errors.Count());
        }
        unchanged();
        EXPECT_TRUE(Link(p, Img("good.tif")));
    }
    CDatasetRaster* image = Make("Image", CElemDatasetInfo::Image);
    for (bool ecw : {true, false}) {
        tvtest::LogCapture log;
        EXPECT_FALSE(ecw ? image->CreateECWLink(Str(Img("good.tif")), 0)
                         : image->CreateMrSIDLink(Str(Img("good.tif")), 0));
        ASSERT_EQ(1, log.Count());
        EXPECT_TRUE(log.Has(13237, 8));
        EXPECT_NE(-1, log.Last().text.Find("type 81"));
        EXPECT_NE(-1, log.Last().text.Find(ecw ? "type 85" : "type 82"));
    }
    EXPECT_FALSE(HasReader(image));
}

TEST_F(LinkTest, HeaderPaletteAndKindSurviveAReopen)
{
    ASSERT_TRUE(Tiff(Img("grey.tif"), 70, 30, 1));
    ASSERT_TRUE(Tiff(Img("rgb.tif"), 90, 40, 3));
    struct Case {
        const char* name;
        CElemDatasetInfo::Type type;
        const char* file;
        ImgPixelFormat format;
        unsigned long w, h;
        long palette;
        int kind;
    } cases[] = {
        {"SidGrey", kSid, "grey.tif", ipf8Bit, 70, 30, 0, 16},
        {"SidRgb", kSid, "rgb.tif", ipf24Bit, 90, 40, 0, 16},
        {"EcwGrey", kEcw, "grey.tif", ipf8Bit, 70, 30, 1, 18},
        {"EcwRgb", kEcw, "rgb.tif", ipf24Bit, 90, 40, 0, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDatasetRaster* p = Make(c.name, c.type);
        ASSERT_TRUE(Link(p, Img(c.file)));
        EXPECT_TRUE(p->IsModified());
        EXPECT_EQ(c.format, p->GetPixelFormat());
        EXPECT_EQ(c.w, p->Width());
        EXPECT_EQ(c.h, p->Height());
        EXPECT_EQ(c.kind, p->m_imgHeader.GetLinkKind());
        EXPECT_EQ(CString("../img/") + c.file, p->GetLinkFileName());
        CArray<PALETTEENTRY, PALETTEENTRY> palette;
        EXPECT_EQ(c.palette, p->GetPalette(palette));
        if (c.palette) {
            ASSERT_EQ(256, palette.GetSize());
            for (int i = 0; i < 256; ++i) {
                const PALETTEENTRY e = palette[i];
                EXPECT_TRUE(e.peRed == i && e.peGreen == i && e.peBlue == i && e.peFlags == 0) << i;
            }
        }
    }
    src->Close();
    src.reset(new CTvSqliteDataSource());
    ASSERT_TRUE(src->Open(Str(dir.Path("db/src.qdb")), 0, CString()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* p = dynamic_cast<CDatasetRaster*>(src->GetDataset(c.name));
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(p->Open());
        EXPECT_EQ(c.kind, p->m_imgHeader.GetLinkKind());
        EXPECT_EQ(c.format, p->GetPixelFormat());
        EXPECT_EQ(1, p->IsValidExternalFileLink());
        // The reader of a link read back opens when first used.
        EXPECT_FALSE(HasReader(p));
        CGeoImgBlock* block = nullptr;
        EXPECT_TRUE(p->GetBlockAt(0, 0, block));
        EXPECT_TRUE(HasReader(p));
    }
}

// ---------------------------------------------------------------------------
// Georeference
// ---------------------------------------------------------------------------
TEST_F(LinkTest, GeoreferenceFromTheFileOrItsWorldFiles)
{
    const long W = 40, H = 20;
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = W;
    script->height = H;
    tvtest::ScopedLinkScript scripted(script);
    // World files: cells of 2 × 3 with the upper-left corner at (1000, 5000)
    // (a world file names the centre of the upper-left cell); a DOM file
    // puts cell (10, 4) at (2000, 3000) with cells of 0.5 × 0.25.
    const std::string tfw = "2\n0\n0\n-3\n1001\n4998.5\n";
    const std::string qdw = "4\n0\n0\n-4\n102\n298\n";
    const std::string dom = "10 4 2000 3000 0.5 0.25\n";
    const std::string words = "two\nzero\nzero\nminus three\n1001\n4998.5\n";
    const CRect2D fromTfw(1000, 5000, 1000 + 2 * W, 5000 - 3 * H);
    const CRect2D fromQdw(100, 300, 100 + 4 * W, 300 - 4 * H);
    const CRect2D fromDom(2000 - 5, 3000 + 1, 2000 - 5 + 0.5 * W, 3000 + 1 - 0.25 * H);
    struct Case {
        const char* name;
        CElemDatasetInfo::Type type;
        bool ownGeo;
        std::vector<std::pair<const char*, std::string>> worlds;
        CRect2D expected;
    };
    const Case cases[] = {
        {"SidNone", kSid, false, {}, CRect2D(0, H, W, 0)},
        {"SidQdwBeforeTfw", kSid, false, {{"QDW", qdw}, {"tfw", tfw}, {"DOM", dom}}, fromQdw},
        {"SidTfw", kSid, false, {{"TFW", tfw}, {"dom", dom}}, fromTfw},
        {"SidDom", kSid, false, {{"DOM", dom}}, fromDom},
        {"SidWordsThenDom", kSid, false, {{"tfw", words}, {"DOM", dom}}, fromDom},
        {"SidOnlyWords", kSid, false, {{"QDW", words}}, CRect2D(0, H, W, 0)},
        {"EcwOwnGeo", kEcw, true, {{"TFW", tfw}, {"DOM", dom}}, CRect2D(500, 900, 500 + 2.5 * W, 900 - 1.5 * H)},
        {"EcwTfw", kEcw, false, {{"QDW", qdw}, {"TFW", tfw}, {"DOM", dom}}, fromTfw},
        {"EcwDom", kEcw, false, {{"QDW", qdw}, {"DOM", dom}}, fromDom},
        {"EcwWordsThenDom", kEcw, false, {{"TFW", words}, {"DOM", dom}}, fromDom},
        // Without world files the image's own cells: origin (0, 0), rows
        // running down to -H.
        {"EcwNeverQdw", kEcw, false, {{"QDW", qdw}}, CRect2D(0, 0, W, -H)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = Img(c.name);
        WriteText(base + ".tif", "scripted");
        for (const auto& w : c.worlds)
            WriteText(base + "." + w.first, w.second);
        script->hasGeo = c.ownGeo;
        script->originX = 500;
        script->originY = 900;
        script->cellX = 2.5;
        script->cellY = -1.5;
        CDatasetRaster* p = Make(c.name, c.type);
        ASSERT_TRUE(Link(p, base + ".tif"));
        const CRect2D g = p->GetGeoReference();
        EXPECT_DOUBLE_EQ(c.expected.left, g.left);
        EXPECT_DOUBLE_EQ(c.expected.top, g.top);
        EXPECT_DOUBLE_EQ(c.expected.right, g.right);
        EXPECT_DOUBLE_EQ(c.expected.bottom, g.bottom);
    }
}

// ---------------------------------------------------------------------------
// Stored names
// ---------------------------------------------------------------------------
TEST_F(LinkTest, StoredNamesAndValidity)
{
    ASSERT_TRUE(Tiff(Img("a.tif"), 16, 16, 3));
    std::filesystem::create_directories(dir.Path("db/pics"));
    ASSERT_TRUE(Tiff(dir.Path("db/pics/in.tif"), 16, 16, 3));
    // Relative to the data source's name, in its folder or beside it.
    CDatasetRaster* inside = Make("Inside", kEcw);
    ASSERT_TRUE(Link(inside, dir.Path("db/pics/in.tif")));
    EXPECT_EQ(CString("pics/in.tif"), inside->GetLinkFileName());
    EXPECT_EQ(1, inside->IsValidExternalFileLink());
    CDatasetRaster* p = Make("Sid", kSid);
    ASSERT_TRUE(Link(p, Img("a.tif")));
    EXPECT_EQ(CString("../img/a.tif"), p->GetLinkFileName());
    EXPECT_EQ(1, p->IsValidExternalFileLink());
    EXPECT_EQ(1, Make("Image", CElemDatasetInfo::Image)->IsValidExternalFileLink());
    // An empty data-source name: the file cannot be found.
    const CString name = src->m_strName;
    src->m_strName.Empty();
    EXPECT_EQ(0, p->IsValidExternalFileLink());
    src->m_strName = name;
    // Moved away.
    std::filesystem::rename(Img("a.tif"), Img("b.tif"));
    EXPECT_EQ(0, p->IsValidExternalFileLink());
    // A new dataset that was never linked.
    EXPECT_EQ(0, Make("Ecw", kEcw)->IsValidExternalFileLink());

    // A database engine keeps the whole path.
    tvtest::TestEngine sql(CTvDataSourceStorage::ekMsSql, false);
    CDatasetRaster* q = MakeRaster(sql.Source(), "Ecw", kEcw, ipf24Bit, 8, 8, 64);
    ASSERT_TRUE(q->CreateECWLink(Str(Img("b.tif")), 0));
    EXPECT_EQ(Str(Img("b.tif")), q->GetLinkFileName());
    EXPECT_EQ(1, q->IsValidExternalFileLink());
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
TEST_F(LinkTest, BlocksHoldTheFilesCellsUpToTheLastColumnAndRow)
{
    // 300 × 193: the last block column is 44 cells wide, the last block row
    // one cell high.
    const double gt[6] = {1000, 2, 0, 2000, 0, -2};
    ASSERT_TRUE(Tiff(Img("rgb.tif"), 300, 193, 3, gt));
    ASSERT_TRUE(Tiff(Img("grey.tif"), 300, 193, 1, gt));
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        for (const char* file : {"rgb.tif", "grey.tif"}) {
            SCOPED_TRACE(std::string(type == kSid ? "MrSID " : "ECW ") + file);
            CDatasetRaster* p = Make((std::string(type == kSid ? "S" : "E") + file[0]).c_str(), type);
            ASSERT_TRUE(Link(p, Img(file)));
            if (type == kEcw) {
                EXPECT_EQ(CRect2D(1000, 2000, 1600, 2000 - 386), p->GetGeoReference());
            }
            const int bands = p->GetPixelFormat() == ipf24Bit ? 3 : 1;
            ASSERT_EQ(5, p->GetColBlocks());
            ASSERT_EQ(4, p->GetRowBlocks());
            const unsigned long before = p->m_nMemoryUsed;
            int loaded = 0;
            for (long r = 0; r < 4; ++r)
                for (long c = 0; c < 5; ++c) {
                    CGeoImgBlock* b = nullptr;
                    ASSERT_TRUE(p->GetBlockAt(r, c, b)) << r << "," << c;
                    ++loaded;
                    const int vw = c == 4 ? 44 : 64, vh = r == 3 ? 1 : 64;
                    EXPECT_EQ(vw, b->GetValidWidth());
                    EXPECT_EQ(vh, b->GetValidHeight());
                    EXPECT_EQ(c * 64, b->GetFirstCol());
                    EXPECT_EQ(r * 64, b->GetFirstRow());
                    EXPECT_EQ(p->GetPixelFormat(), b->GetPixelFormat());
                    const CRect2D g = p->GetGeoReference();
                    const double cx = g.Width() / 300, cy = g.Height() / 193;
                    EXPECT_DOUBLE_EQ(g.left + c * 64 * cx, b->GetBounds().left);
                    EXPECT_DOUBLE_EQ(g.left + (c * 64 + vw) * cx, b->GetBounds().right);
                    EXPECT_DOUBLE_EQ(g.top - r * 64 * cy, b->GetBounds().top);
                    EXPECT_DOUBLE_EQ(g.top - (r * 64 + vh) * cy, b->GetBounds().bottom);
                    std::vector<unsigned char> want;
                    ASSERT_TRUE(tvtest::ReadGdalWindow(Img(file), c * 64, r * 64, vw, vh, want));
                    for (int y = 0; y < vh; ++y)
                        ASSERT_EQ(0, std::memcmp(b->GetData() + y * b->GetRowLength(), &want[y * vw * bands],
                                                 static_cast<size_t>(vw * bands)))
                            << "row " << y;
                    EXPECT_EQ(before + loaded * static_cast<unsigned long>(p->m_imgHeader.GetBlockBytes()),
                              p->m_nMemoryUsed);
                }
            // The last cell through the cell access.
            const unsigned long last = p->GetPixel(299, 192);
            const unsigned long want = bands == 3 ? RGB(Cell(0, 299, 192), Cell(1, 299, 192), Cell(2, 299, 192))
                                                  : static_cast<unsigned long>(Cell(0, 299, 192)) * 0x010101;
            EXPECT_EQ(want, last);
            p->ReleaseAllBlock();
        }
    }
}

TEST_F(LinkTest, TwoBandFilesGiveNoBlocksAndWindowsNeverOverrunABlock)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = 100;
    script->height = 70;
    script->bands = 2;
    tvtest::ScopedLinkScript scripted(script);
    WriteText(Img("s.tif"), "scripted");
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* p = Make(type == kSid ? "Sid2" : "Ecw2", type);
        ASSERT_TRUE(Link(p, Img("s.tif")));
        CGeoImgBlock* b = nullptr;
        EXPECT_FALSE(p->GetBlockAt(0, 0, b));
        EXPECT_EQ(0u, p->m_nMemoryUsed);
    }
    // A reader that delivers 30 cells more each way than asked: the blocks
    // take their own cells only.
    script->bands = 3;
    script->growRight = 30;
    script->growBottom = 30;
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* p = Make(type == kSid ? "Sid3" : "Ecw3", type);
        ASSERT_TRUE(Link(p, Img("s.tif")));
        for (long r = 0; r < 2; ++r)
            for (long c = 0; c < 2; ++c) {
                CGeoImgBlock* b = nullptr;
                ASSERT_TRUE(p->GetBlockAt(r, c, b));
                for (long y = 0; y < b->GetValidHeight(); y += 7)
                    for (long x = 0; x < b->GetValidWidth(); x += 5) {
                        const long cx = c * 64 + x, cy = r * 64 + y;
                        EXPECT_EQ(RGB(script->Cell(0, cx, cy), script->Cell(1, cx, cy), script->Cell(2, cx, cy)),
                                  b->GetPixel(x, y));
                    }
            }
    }
}

// ---------------------------------------------------------------------------
// Rows of an ECW link and the raw file
// ---------------------------------------------------------------------------
TEST_F(LinkTest, EcwRowsAreTheFilesRows)
{
    ASSERT_TRUE(Tiff(Img("rgb.tif"), 150, 40, 3));
    CDatasetRaster* p = Make("Ecw", kEcw);
    ASSERT_TRUE(Link(p, Img("rgb.tif")));
    CImgScanLine line;
    for (long row = 0; row < 40; ++row) {
        ASSERT_TRUE(p->GetScanLine(row, line, 0)) << row;
        std::vector<unsigned char> want;
        ASSERT_TRUE(tvtest::ReadGdalWindow(Img("rgb.tif"), 0, static_cast<int>(row), 150, 1, want));
        ASSERT_EQ(450, line.GetByteCount());
        EXPECT_EQ(150, line.GetCellCount());
        EXPECT_EQ(ipf24Bit, line.GetPixelFormat());
        ASSERT_EQ(0, std::memcmp(line.GetData(), want.data(), want.size())) << row;
    }
    // From a first column on.
    ASSERT_TRUE(p->GetScanLine(7, line, 100));
    std::vector<unsigned char> want;
    ASSERT_TRUE(tvtest::ReadGdalWindow(Img("rgb.tif"), 100, 7, 50, 1, want));
    EXPECT_EQ(50, line.GetCellCount());
    ASSERT_EQ(150, line.GetByteCount());
    EXPECT_EQ(0, std::memcmp(line.GetData(), want.data(), want.size()));
    tvtest::ErrorCapture errors;
    EXPECT_FALSE(p->GetScanLine(40, line, 0));
    EXPECT_TRUE(errors.Has(13103));
}

TEST_F(LinkTest, OutputBoundIsSetOnceUntilRestoreState)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = 5;
    script->height = 6;
    tvtest::ScopedLinkScript scripted(script);
    CDatasetRaster* p = Scripted("Ecw", kEcw);
    CImgScanLine line;
    ASSERT_TRUE(p->GetScanLine(0, line, 0));
    EXPECT_EQ(1, script->beginRows);
    EXPECT_EQ(1, p->m_bECWOutputBound);
    for (long row = 1; row < 6; ++row)
        ASSERT_TRUE(p->GetScanLine(row, line, 0));
    ASSERT_TRUE(p->GetScanLine(0, line, 0));
    EXPECT_EQ(1, script->beginRows);
    p->RestoreState();
    EXPECT_EQ(0, p->m_bECWOutputBound);
    ASSERT_TRUE(p->GetScanLine(0, line, 0));
    EXPECT_EQ(2, script->beginRows);
    // The reader's failures are the read's.
    script->failRows = {3};
    EXPECT_FALSE(p->GetScanLine(3, line, 0));
    EXPECT_TRUE(p->GetScanLine(4, line, 0));
    p->RestoreState();
    script->failBeginRows = true;
    EXPECT_FALSE(p->GetScanLine(4, line, 0));
}

TEST_F(LinkTest, RawFileHoldsTheRowsFromTheLastUp)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = 3;
    script->height = 2;
    tvtest::ScopedLinkScript scripted(script);
    CDatasetRaster* p = Scripted("Ecw", kEcw);
    const std::string raw = dir.Path("raw.bin");
    ASSERT_EQ(1, p->CreateTempFileForEcw(Str(raw)));
    std::ifstream in(raw, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> want = {3, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0};
    for (long row : {1L, 0L})
        for (long x = 0; x < 3; ++x)
            for (int b : {2, 1, 0})
                want.push_back(script->Cell(b, x, row));
    EXPECT_EQ(want, bytes);

    // A row that cannot be read: no file.
    std::remove(raw.c_str());
    p->RestoreState();
    script->failRows = {0};
    EXPECT_EQ(0, p->CreateTempFileForEcw(Str(raw)));
    EXPECT_FALSE(std::filesystem::exists(raw));
    // Only ECW links with a file write one.
    EXPECT_EQ(0, Scripted("Sid", kSid)->CreateTempFileForEcw(Str(raw)));
    EXPECT_EQ(0, Make("Unlinked", kEcw)->CreateTempFileForEcw(Str(raw)));
    EXPECT_FALSE(std::filesystem::exists(raw));
}

// A raw file whose row cannot be read, named through a folder link that
// another process points at a folder holding a file of the same name while
// the rows are read: the file the call made goes from the folder it made it
// in, and the other file stays.
TEST_F(LinkTest, AFailedRawFileRemovesOnlyTheFileItMade)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = 3;
    script->height = 2;
    tvtest::ScopedLinkScript scripted(script);
    CDatasetRaster* p = Scripted("Ecw", kEcw);
    const std::string empty = dir.Path("empty"), other = dir.Path("other"), link = dir.Path("link");
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(other);
    WriteText(other + "/raw.bin", "theirs");
    ASSERT_TRUE(tvtest::PointLinkAt(link, empty));
    bool bPointed = false;
    script->cell = [&](int b, long x, long y) {
        if (!bPointed)
            bPointed = tvtest::PointLinkAt(link, other);
        return static_cast<unsigned char>((x * 7 + y * 13 + b * 50) & 0xFF);
    };
    script->failRows = {0};
    EXPECT_EQ(0, p->CreateTempFileForEcw(Str(link + "/raw.bin")));
    EXPECT_TRUE(bPointed);
    std::ifstream in(other + "/raw.bin");
    EXPECT_EQ("theirs", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    EXPECT_TRUE(std::filesystem::is_empty(empty));
}

TEST_F(LinkTest, ChineseFileNamesAreTheFilesAUserSees)
{
    // Paths are narrow (GBK) text; on disk the files carry UTF-8 names.
    ASSERT_TRUE(Tiff(Img(u8"数据.tif"), 12, 8, 3));
    const CString gbk = tv::FromFileSystemPath(Img(u8"数据.tif").c_str());
    ASSERT_NE(CString(Img(u8"数据.tif").c_str()), gbk);
    CDatasetRaster* p = Make("Chinese", kEcw);
    ASSERT_TRUE(p->CreateECWLink(gbk, 0));
    EXPECT_TRUE(HasReader(p));
    const std::string raw = dir.Path(u8"原始.bin");
    ASSERT_EQ(1, p->CreateTempFileForEcw(tv::FromFileSystemPath(raw.c_str())));
    EXPECT_EQ(static_cast<std::uintmax_t>(12 + 12 * 8 * 3), std::filesystem::file_size(raw));
}

// ---------------------------------------------------------------------------
// Stored names read back, and what is read as an image
// ---------------------------------------------------------------------------

// The secret bytes of a file a VRT reads as pixels.
const unsigned char kSecret = 0xA5;

// A VRT of w × h cells whose band is the raw bytes of a file.
std::string RawVrt(const std::string& file, int w, int h)
{
    return "<VRTDataset rasterXSize=\"" + std::to_string(w) + "\" rasterYSize=\"" + std::to_string(h) +
           "\">\n <VRTRasterBand dataType=\"Byte\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
           "  <SourceFilename relativeToVRT=\"0\">" +
           file + "</SourceFilename>\n  <ImageOffset>0</ImageOffset><PixelOffset>1</PixelOffset><LineOffset>" +
           std::to_string(w) + "</LineOffset>\n </VRTRasterBand>\n</VRTDataset>\n";
}

bool HoldsSecret(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] == kSecret)
            return true;
    return false;
}

// Reopens the data source at path (closing the one open).
void Reopen(std::unique_ptr<CTvSqliteDataSource>& src, const std::string& path)
{
    src->Close();
    src.reset(new CTvSqliteDataSource());
    ASSERT_TRUE(src->Open(Str(path), 0, CString()));
}

CDatasetRaster* OpenedRaster(CTvSqliteDataSource* src, const char* name)
{
    auto* p = dynamic_cast<CDatasetRaster*>(src->GetDataset(name));
    if (p && !p->IsOpen())
        p->Open();
    return p;
}

// The blocks of a link hold the cells given, as ReadGdalWindow gives them.
void ExpectCells(CDatasetRaster* p, const std::vector<unsigned char>& want)
{
    const long bytes = p->GetPixelFormat() == ipf24Bit ? 3 : 1;
    ASSERT_EQ(static_cast<size_t>(p->Width() * p->Height() * bytes), want.size());
    for (long r = 0; r < p->GetRowBlocks(); ++r)
        for (long c = 0; c < p->GetColBlocks(); ++c) {
            CGeoImgBlock* b = nullptr;
            ASSERT_TRUE(p->GetBlockAt(r, c, b));
            ASSERT_NE(nullptr, b);
            for (long y = 0; y < b->GetValidHeight(); ++y) {
                const long row = r * p->GetBlockSize() + y, col = c * p->GetBlockSize();
                const unsigned char* got = b->GetData() + y * b->GetRowLength();
                const unsigned char* exp = want.data() + (row * static_cast<long>(p->Width()) + col) * bytes;
                ASSERT_EQ(0, std::memcmp(got, exp, static_cast<size_t>(b->GetValidWidth() * bytes))) << row;
            }
        }
    p->ReleaseAllBlock();
}

// The blocks of a link hold the file's cells.
void ExpectFileCells(CDatasetRaster* p, const std::string& file)
{
    std::vector<unsigned char> want;
    ASSERT_TRUE(tvtest::ReadGdalWindow(file, 0, 0, static_cast<int>(p->Width()), static_cast<int>(p->Height()), want));
    ExpectCells(p, want);
}

// Stored names are read against the data source's name, also where they
// climb out of its folder; absolute names (as earlier stores kept some) are
// read as they are. What a name reaches is still opened as an image file
// only: a VRT and a name that climbs into GDAL's virtual file systems give
// no reader, and their use reports nothing.
TEST_F(LinkTest, StoredNamesAreReadAgainstTheDataSourcesName)
{
    std::filesystem::create_directories(dir.Path("db/pics"));
    ASSERT_TRUE(Tiff(dir.Path("db/pics/in.tif"), 70, 40, 3));
    ASSERT_TRUE(Tiff(Img("out.tif"), 70, 40, 3));
    const std::string secret = dir.Path("secret.bin");
    WriteText(secret, std::string(70 * 40 * 3, static_cast<char>(kSecret)));
    WriteText(Img("v.vrt"), RawVrt(secret, 70, 40));
    ASSERT_TRUE(Tiff("/vsimem/tvtest_up.tif", 70, 40, 3));
    // Enough "../" to climb from the data source's folder above the root.
    std::string up;
    for (char c : dir.Path("db"))
        if (c == '/')
            up += "../";
    const std::string vsi = up + up + "vsimem/tvtest_up.tif";
    const std::string in = dir.Path("db/pics/in.tif"), out = Img("out.tif");
    struct Case {
        const char* name;
        CElemDatasetInfo::Type type;
        std::string linked;  // the file linked
        std::string stored;  // written into the store after linking; "": as linked
        std::string opens;   // the file read back; "": none
    };
    const Case cases[] = {
        {"SidIn", kSid, in, "", in},
        {"EcwIn", kEcw, in, "", in},
        {"SidUp", kSid, out, "", out},
        {"EcwUp", kEcw, out, "", out},
        {"EcwDown", kEcw, in, "pics/../../img/out.tif", out},
        {"SidDeep", kSid, in, "pics/../../db/../img/out.tif", out},
        {"SidAbs", kSid, in, out, out},
        {"EcwVrt", kEcw, in, "../img/v.vrt", ""},
        {"SidVsi", kSid, in, vsi, ""},
        {"EcwVsi", kEcw, in, vsi, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDatasetRaster* p = Make(c.name, c.type);
        ASSERT_TRUE(Link(p, c.linked));
        if (c.linked == out) {
            EXPECT_EQ(CString("../img/out.tif"), p->GetLinkFileName());
        }
        if (!c.stored.empty())
            p->m_imgHeader.SetLinkFileName(Str(c.stored));
        ASSERT_TRUE(p->SaveInfo());
    }
    Reopen(src, dir.Path("db/src.qdb"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDatasetRaster* p = OpenedRaster(src.get(), c.name);
        ASSERT_NE(nullptr, p);
        tvtest::ErrorCapture errors;
        if (!c.opens.empty()) {
            EXPECT_EQ(1, p->IsValidExternalFileLink());
            EXPECT_EQ(Str(c.opens), p->GetLinkFilePath());
            ExpectFileCells(p, c.opens);
            EXPECT_EQ(0, errors.Count());
            continue;
        }
        tvtest::LogCapture log;
        CGeoImgBlock* b = nullptr;
        EXPECT_FALSE(p->GetBlockAt(0, 0, b));
        EXPECT_FALSE(HasReader(p));
        EXPECT_EQ(0, errors.Count());
        EXPECT_EQ(0, log.Count());
        if (c.type == kEcw) {
            CImgScanLine line;
            EXPECT_FALSE(p->GetScanLine(0, line, 0));
        }
    }
    VSIUnlink("/vsimem/tvtest_up.tif");
}

// The cells of a second image: none of the first one's.
double OtherCell(int b, int x, int y) { return 255 - Cell(b, x, y); }

// A stored name that stands for a descriptor of the process ("/proc/self/
// fd/N", "/dev/fd/N", a name climbing up to them, a symbolic link to one)
// never reads the file the process holds open under that number, here the
// file another link reads: the link gives no reader and no block, and its
// use reports nothing, as for any stored name whose file cannot be read. A
// caller who gives such a name to link is refused as for an unreadable file.
TEST_F(LinkTest, StoredNamesNeverReadAFileThroughADescriptorOfTheProcess)
{
    ASSERT_TRUE(Tiff(Img("a.tif"), 70, 40, 3));
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", Img("b.tif"), 70, 40, 3, OtherCell));
    CDatasetRaster* a = Make("A", kEcw);
    ASSERT_TRUE(Link(a, Img("a.tif")));
    ExpectFileCells(a, Img("a.tif"));
    const int fd = tvtest::DescriptorOf(Img("a.tif"));
    ASSERT_GE(fd, 0);
    const std::string n = std::to_string(fd);
    std::filesystem::create_symlink("/proc/self/fd/" + n, Img("magic.tif"));
    std::string up;
    for (char c : dir.Path("db"))
        if (c == '/')
            up += "../";
    const std::string storedNames[] = {"/proc/self/fd/" + n, "/dev/fd/" + n,
                                       "/proc/" + std::to_string(getpid()) + "/fd/" + n, up + "proc/self/fd/" + n,
                                       "../img/magic.tif"};
    for (const std::string& stored : storedNames) {
        SCOPED_TRACE(stored);
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            CDatasetRaster* b = Make(type == kSid ? "BSid" : "BEcw", type);
            ASSERT_TRUE(Link(b, Img("b.tif")));
            // The name another program stores, read by a dataset whose
            // reader is not open yet.
            delete b->m_pMrSIDFile;
            b->m_pMrSIDFile = nullptr;
            delete b->m_pECWFile;
            b->m_pECWFile = nullptr;
            b->m_imgHeader.SetLinkFileName(Str(stored));
            tvtest::ErrorCapture errors;
            tvtest::LogCapture log;
            CGeoImgBlock* block = nullptr;
            EXPECT_FALSE(b->GetBlockAt(0, 0, block));
            EXPECT_FALSE(HasReader(b));
            EXPECT_EQ(0, errors.Count());
            EXPECT_EQ(0, log.Count());
            ASSERT_TRUE(src->DeleteDataset(b->GetName()));
        }
    }
    // A caller's name of the same kind.
    CDatasetRaster* c = Make("C", kSid);
    for (const std::string& given : {"/proc/self/fd/" + n, "/dev/fd/" + n, Img("magic.tif")}) {
        SCOPED_TRACE(given);
        tvtest::ErrorCapture errors;
        EXPECT_FALSE(Link(c, given));
        ASSERT_EQ(1, errors.Count());
        EXPECT_EQ(31334u, errors.Last().id);
        EXPECT_NE(-1, errors.Last().text.Find(given.c_str()));
        EXPECT_FALSE(HasReader(c));
        EXPECT_EQ(CString(), c->GetLinkFileName());
    }
    // The other link reads its own file still.
    ExpectFileCells(a, Img("a.tif"));
}

// A store whose images lie in a sibling folder: the links keep "../" names,
// open after both folders move together, and copy into a data source in
// another folder, where they name the same files.
TEST_F(LinkTest, AStoreWithItsImagesInASiblingFolderMovesAndCopies)
{
    std::filesystem::create_directories(dir.Path("a/db"));
    std::filesystem::create_directories(dir.Path("a/img"));
    ASSERT_TRUE(Tiff(dir.Path("a/img/x.tif"), 150, 90, 3));
    {
        CTvSqliteDataSource a;
        ASSERT_TRUE(a.Create(Str(dir.Path("a/db/src.qdb")), 0, CString()));
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            CDatasetRaster* p = MakeRaster(&a, type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
            ASSERT_NE(nullptr, p);
            ASSERT_TRUE(Link(p, dir.Path("a/img/x.tif")));
            EXPECT_EQ(CString("../img/x.tif"), p->GetLinkFileName());
            ASSERT_TRUE(p->SaveInfo());
        }
        a.Close();
    }
    // Both folders move together.
    std::filesystem::rename(dir.Path("a"), dir.Path("moved"));
    Reopen(src, dir.Path("moved/db/src.qdb"));
    std::filesystem::create_directories(dir.Path("other/place"));
    CTvSqliteDataSource to;
    ASSERT_TRUE(to.Create(Str(dir.Path("other/place/dst.qdb")), 0, CString()));
    for (const char* name : {"Sid", "Ecw"}) {
        SCOPED_TRACE(name);
        CDatasetRaster* p = OpenedRaster(src.get(), name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(1, p->IsValidExternalFileLink());
        EXPECT_EQ(Str(dir.Path("moved/img/x.tif")), p->GetLinkFilePath());
        ExpectFileCells(p, dir.Path("moved/img/x.tif"));
        auto* copy = dynamic_cast<CDatasetRaster*>(to.CopyDataset(p, name, 0, CElemDataEnc::encNone));
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(CString("../../moved/img/x.tif"), copy->GetLinkFileName());
        EXPECT_EQ(1, copy->IsValidExternalFileLink());
        EXPECT_EQ(p->GetGeoReference(), copy->GetGeoReference());
        ExpectFileCells(copy, dir.Path("moved/img/x.tif"));
    }
    to.Close();
}

// Changes the working folder for its life.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path) : m_before(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingFolder() { std::filesystem::current_path(m_before); }
    void Change(const std::string& path) { std::filesystem::current_path(path); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path m_before;
};

// A data source opened or created by a name relative to the working folder
// resolves its links against the folder it was opened in, whatever the
// working folder is when a link is made or first used.
TEST_F(LinkTest, ADataSourceNamedRelativelyKeepsItsFolderWhenTheWorkingFolderChanges)
{
    std::filesystem::create_directories(dir.Path("rel/db"));
    std::filesystem::create_directories(dir.Path("rel/img"));
    const std::string image = dir.Path("rel/img/x.tif");
    ASSERT_TRUE(Tiff(image, 90, 50, 3));
    {
        CTvSqliteDataSource a;
        ASSERT_TRUE(a.Create(Str(dir.Path("rel/db/src.qdb")), 0, CString()));
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            CDatasetRaster* p = MakeRaster(&a, type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
            ASSERT_NE(nullptr, p);
            ASSERT_TRUE(Link(p, image));
            ASSERT_TRUE(p->SaveInfo());
        }
        a.Close();
    }
    WorkingFolder cwd(dir.Path("rel"));
    CTvSqliteDataSource opened, made;
    ASSERT_TRUE(opened.Open(CString("db/src.qdb"), 0, CString()));
    ASSERT_TRUE(made.Create(CString("db/new.qdb"), 0, CString()));
    cwd.Change(dir.Path("img"));
    for (const char* name : {"Sid", "Ecw"}) {
        SCOPED_TRACE(name);
        CDatasetRaster* p = OpenedRaster(&opened, name);
        ASSERT_NE(nullptr, p);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(1, p->IsValidExternalFileLink());
        EXPECT_EQ(Str(image), p->GetLinkFilePath());
        ExpectFileCells(p, image);
        EXPECT_EQ(0, errors.Count());
    }
    // A link made now is stored relative to the folder the data source was
    // made in.
    CDatasetRaster* p = MakeRaster(&made, "Ecw", kEcw, ipf24Bit, 8, 8, 64);
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(Link(p, image));
    EXPECT_EQ(CString("../img/x.tif"), p->GetLinkFileName());
    EXPECT_EQ(Str(image), p->GetLinkFilePath());
    made.Close();
    opened.Close();
}

// A link named relative to a working folder whose name is not ASCII (the
// file system names it in UTF-8) is stored relative to the data source in
// the library's narrow text, as the data source's own name is.
TEST_F(LinkTest, ALinkNamedRelativelyInAFolderOfDoubleByteNameIsStoredInNarrowText)
{
    const std::string folder = dir.Path("\xE6\x95\xB0\xE6\x8D\xAE");  // 数据, in UTF-8
    std::filesystem::create_directories(folder + "/img");
    ASSERT_TRUE(Tiff(folder + "/img/x.tif", 90, 50, 3));
    const CString narrow = tv::FromFileSystemPath(folder.c_str());
    ASSERT_NE(CString(folder.c_str()), narrow);
    CTvSqliteDataSource a;
    ASSERT_TRUE(a.Create(narrow + "/src.qdb", 0, CString()));
    WorkingFolder cwd(folder);
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        SCOPED_TRACE(type == kSid ? "MrSID" : "ECW");
        CDatasetRaster* p = MakeRaster(&a, type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(Link(p, "img/x.tif"));
        EXPECT_EQ(CString("img/x.tif"), p->GetLinkFileName());
        EXPECT_EQ(narrow + "/img/x.tif", p->GetLinkFilePath());
        EXPECT_EQ(1, p->IsValidExternalFileLink());
    }
    a.Close();
}

// A link whose file is missing, or no longer an image that fits it, gives
// no blocks, rows or paint, and reports nothing when used (the caller asks
// IsValidExternalFileLink); it reads again once the file is back.
TEST_F(LinkTest, ALinkWhoseFileCannotBeOpenedReportsNothingWhenUsed)
{
    ASSERT_TRUE(Tiff(Img("gone.tif"), 40, 30, 3));
    ASSERT_TRUE(Tiff(Img("junk.tif"), 40, 30, 3));
    const struct {
        const char* name;
        CElemDatasetInfo::Type type;
        const char* file;
        int valid;
    } cases[] = {
        {"SidGone", kSid, "gone.tif", 0},
        {"EcwGone", kEcw, "gone.tif", 0},
        {"SidJunk", kSid, "junk.tif", 1},
        {"EcwJunk", kEcw, "junk.tif", 1},
    };
    for (const auto& c : cases) {
        CDatasetRaster* p = Make(c.name, c.type);
        ASSERT_TRUE(Link(p, Img(c.file)));
        ASSERT_TRUE(p->SaveInfo());
    }
    Reopen(src, dir.Path("db/src.qdb"));
    std::filesystem::rename(Img("gone.tif"), Img("kept.tif"));
    WriteText(Img("junk.tif"), "no image any more");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDatasetRaster* p = OpenedRaster(src.get(), c.name);
        ASSERT_NE(nullptr, p);
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        EXPECT_EQ(c.valid, p->IsValidExternalFileLink());
        tvtest::GeoCanvas canvas(40, 40);
        EXPECT_EQ(1, p->Draw(&canvas.dc, p->GetGeoReference(), CPoint(0, 0), 1.0, 100, 0, CRect()));
        CTvDrawParamaters params;
        params.ChangeLogicalBounds(CRect(0, 40, 40, 0));
        params.SetView(p->GetGeoReference().CenterPoint(), 1.0);
        p->DrawECWMrSID(&canvas.dc, &params, 100);
        CGeoImgBlock* b = nullptr;
        EXPECT_FALSE(p->GetBlockAt(0, 0, b));
        EXPECT_FALSE(p->GetBlockAt(0, 0, b));
        CImgScanLine line;
        EXPECT_FALSE(p->GetScanLine(0, line, 0));
        EXPECT_EQ(0, errors.Count());
        EXPECT_EQ(0, log.Count());
        EXPECT_FALSE(HasReader(p));
    }
    std::filesystem::rename(Img("kept.tif"), Img("gone.tif"));
    for (const char* name : {"SidGone", "EcwGone"}) {
        SCOPED_TRACE(name);
        tvtest::ErrorCapture errors;
        ExpectFileCells(OpenedRaster(src.get(), name), Img("gone.tif"));
        EXPECT_EQ(0, errors.Count());
    }
}

// Only a regular file (or a symbolic link to one) is linked, opened or
// counted valid: a pipe or a device is refused as a missing file is
// (31332), and a stored name that another program turned into a pipe gives
// no reader instead of blocking the first read for ever. (In a child
// process, which an alarm ends should a read block.)
TEST_F(LinkTest, OnlyRegularFilesAreLinkedOrOpened)
{
    ASSERT_TRUE(Tiff(Img("good.tif"), 70, 40, 3));
    ASSERT_TRUE(Tiff(Img("later.tif"), 70, 40, 3));
    std::filesystem::create_symlink(Img("good.tif"), Img("alias.tif"));
    ASSERT_EQ(0, mkfifo(Img("pipe.tif").c_str(), 0600));
    EXPECT_TRUE(tvtest::InChild(60, [&]() {
        CTvSqliteDataSource own;
        ASSERT_TRUE(own.Create(Str(dir.Path("db/own.qdb")), 0, CString()));
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            SCOPED_TRACE(type == kSid ? "MrSID" : "ECW");
            CDatasetRaster* p = MakeRaster(&own, type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
            ASSERT_NE(nullptr, p);
            for (const std::string& file : {Img("pipe.tif"), std::string("/dev/stdin"), std::string("/dev/zero")}) {
                SCOPED_TRACE(file);
                tvtest::ErrorCapture errors;
                EXPECT_FALSE(Link(p, file));
                EXPECT_EQ(1, errors.Count());
                EXPECT_TRUE(errors.Has(31332));
                EXPECT_EQ(CString(), p->GetLinkFileName());
                EXPECT_FALSE(HasReader(p));
            }
            // A symbolic link to an image links under its own name.
            ASSERT_TRUE(Link(p, Img("alias.tif")));
            EXPECT_EQ(CString("../img/alias.tif"), p->GetLinkFileName());
            ASSERT_TRUE(Link(p, Img("later.tif")));
            ASSERT_TRUE(p->SaveInfo());
        }
        own.Close();
        // Another program puts a pipe where the linked file was.
        std::filesystem::remove(Img("later.tif"));
        ASSERT_EQ(0, mkfifo(Img("later.tif").c_str(), 0600));
        CTvSqliteDataSource again;
        ASSERT_TRUE(again.Open(Str(dir.Path("db/own.qdb")), 0, CString()));
        for (const char* name : {"Sid", "Ecw"}) {
            SCOPED_TRACE(name);
            CDatasetRaster* p = OpenedRaster(&again, name);
            ASSERT_NE(nullptr, p);
            tvtest::ErrorCapture errors;
            EXPECT_EQ(0, p->IsValidExternalFileLink());
            CGeoImgBlock* b = nullptr;
            EXPECT_FALSE(p->GetBlockAt(0, 0, b));
            EXPECT_FALSE(HasReader(p));
            EXPECT_EQ(0, errors.Count());
        }
        again.Close();
    }));
}

// True when some pixel of the canvas is not white.
bool Painted(const tvtest::GeoCanvas& canvas)
{
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            if ((canvas.At(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return true;
    return false;
}

// A pipe or a device under a name that the image library looks for beside
// a linked image (its world files, external overviews, ".aux" files, masks)
// is passed over as if it were not there: linking, checking and reading
// the link (blocks, and painting zoomed out) go on as they do without it,
// and a regular world file after such names still places an ECW link of a
// BMP. (In child processes, which an alarm ends should a call block.)
TEST_F(LinkTest, NothingBesideALinkedImageBlocksTheLink)
{
    const char* const files[] = {"x.bmp", "y.jp2", "z.bmp"};
    ASSERT_TRUE(tvtest::WriteGdalImage("BMP", Img("x.bmp"), 70, 40, 3, Cell));
    ASSERT_TRUE(tvtest::WriteGdalImage("JP2OpenJPEG", Img("y.jp2"), 70, 40, 1, Cell, nullptr,
                                       {"QUALITY=100", "REVERSIBLE=YES"}));
    ASSERT_TRUE(tvtest::WriteGdalImage("BMP", Img("z.bmp"), 70, 40, 3, Cell));
    WriteText(Img("z.wld"), "2\n0\n0\n-3\n1001\n4998.5\n");
    std::vector<std::vector<unsigned char>> cells(std::size(files));
    for (size_t i = 0; i < std::size(files); ++i) {
        std::filesystem::remove(Img(files[i]) + ".aux.xml");
        ASSERT_TRUE(tvtest::ReadGdalWindow(Img(files[i]), 0, 0, 70, 40, cells[i]));
    }
    // The links made while nothing lies beside the images.
    struct Made {
        std::string name;
        size_t file;
        CElemDatasetInfo::Type type;
        CRect2D geo;
    };
    std::vector<Made> made;
    for (size_t i = 0; i < std::size(files); ++i)
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            Made m{std::string(type == kSid ? "Sid" : "Ecw") + char('X' + i), i, type, CRect2D()};
            CDatasetRaster* p = Make(m.name.c_str(), type);
            ASSERT_TRUE(Link(p, Img(files[i])));
            m.geo = p->GetGeoReference();
            ASSERT_TRUE(p->SaveInfo());
            made.push_back(m);
        }
    EXPECT_EQ(CRect2D(1000, 5000, 1140, 4880), made[5].geo);  // EcwZ, placed by z.wld
    src->Close();

    std::vector<std::string> names;
    for (const char* f : files)
        for (const std::string& n : tvtest::SideNames(Img(f)))
            if (n != Img("z.wld"))
                names.push_back(n);
    const struct {
        const char* kind;
        std::function<bool(const std::string&)> make;
    } kinds[] = {
        {"pipe", [](const std::string& n) { return mkfifo(n.c_str(), 0600) == 0; }},
        {"device", [](const std::string& n) { return symlink("/dev/zero", n.c_str()) == 0; }},
    };
    // The links read back from the store are checked, read by blocks and
    // painted at half the cells' size.
    const auto readBack = [&]() {
        CTvSqliteDataSource again;
        ASSERT_TRUE(again.Open(Str(dir.Path("db/src.qdb")), 0, CString()));
        for (const Made& m : made) {
            SCOPED_TRACE(m.name);
            CDatasetRaster* p = OpenedRaster(&again, m.name.c_str());
            ASSERT_NE(nullptr, p);
            tvtest::ErrorCapture errors;
            EXPECT_EQ(1, p->IsValidExternalFileLink());
            ExpectCells(p, cells[m.file]);
            EXPECT_EQ(m.geo, p->GetGeoReference());
            tvtest::GeoCanvas canvas(40, 40);
            const CRect2D g = p->GetGeoReference();
            EXPECT_EQ(1, p->Draw(&canvas.dc, g, CPoint(0, 0), 35.0 / g.Width(), 100, 0, CRect()));
            EXPECT_TRUE(Painted(canvas));
            EXPECT_EQ(0, errors.Count());
        }
        again.Close();
    };
    // The files linked anew, in a data source of their own.
    const auto linkAnew = [&](const std::string& store) {
        CTvSqliteDataSource own;
        ASSERT_TRUE(own.Create(Str(store), 0, CString()));
        for (const Made& m : made) {
            SCOPED_TRACE(m.name);
            CDatasetRaster* p = MakeRaster(&own, m.name.c_str(), m.type, ipf24Bit, 8, 8, 64);
            ASSERT_NE(nullptr, p);
            tvtest::ErrorCapture errors;
            ASSERT_TRUE(Link(p, Img(files[m.file])));
            EXPECT_EQ(m.geo, p->GetGeoReference());
            EXPECT_EQ(1, p->IsValidExternalFileLink());
            ExpectCells(p, cells[m.file]);
            EXPECT_EQ(0, errors.Count());
        }
        own.Close();
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        for (const std::string& n : names)
            ASSERT_TRUE(k.make(n)) << n;
        EXPECT_TRUE(tvtest::InChild(60, readBack)) << "read back";
        const std::string store = dir.Path("db/") + k.kind + ".qdb";
        EXPECT_TRUE(tvtest::InChild(60, [&]() { linkAnew(store); })) << "linked anew";
        for (const std::string& n : names)
            std::filesystem::remove(n);
    }
}

// A data source reached through a symbolically linked folder stores its
// links relative to the folder the link points to, so they name the file
// the system finds whichever way the data source is opened, and never the
// file that the names' text would reach (a decoy here).
TEST_F(LinkTest, ADataSourceInALinkedFolderLinksTheFilesTheSystemFinds)
{
    std::filesystem::create_directories(dir.Path("real/db"));
    std::filesystem::create_directories(dir.Path("real/img"));
    ASSERT_TRUE(Tiff(dir.Path("real/img/x.tif"), 150, 90, 3));
    ASSERT_TRUE(Tiff(Img("x.tif"), 70, 40, 3));  // the decoy: dir/img/x.tif
    std::filesystem::create_directory_symlink(dir.Path("real/db"), dir.Path("via"));
    const std::string image = dir.Path("real/img/x.tif");
    {
        CTvSqliteDataSource a;
        ASSERT_TRUE(a.Create(Str(dir.Path("via/src.qdb")), 0, CString()));
        // The image named through the linked folder, and by its real name.
        const std::pair<const char*, std::string> links[] = {
            {"Through", dir.Path("via/../img/x.tif")},
            {"Real", image},
        };
        for (const auto& l : links) {
            for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
                const std::string name = std::string(l.first) + (type == kSid ? "Sid" : "Ecw");
                SCOPED_TRACE(name);
                CDatasetRaster* p = MakeRaster(&a, name.c_str(), type, ipf24Bit, 8, 8, 64);
                ASSERT_NE(nullptr, p);
                ASSERT_TRUE(Link(p, l.second));
                EXPECT_EQ(CString("../img/x.tif"), p->GetLinkFileName());
                ASSERT_TRUE(p->SaveInfo());
            }
        }
        a.Close();
    }
    for (const char* opened : {"via/src.qdb", "real/db/src.qdb"}) {
        Reopen(src, dir.Path(opened));
        for (const char* name : {"ThroughSid", "ThroughEcw", "RealSid", "RealEcw"}) {
            SCOPED_TRACE(std::string(opened) + " " + name);
            CDatasetRaster* p = OpenedRaster(src.get(), name);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(1, p->IsValidExternalFileLink());
            EXPECT_EQ(Str(image), p->GetLinkFilePath());
            ExpectFileCells(p, image);
        }
    }
}

// A link to a file in the data source's folder keeps working when the data
// source file moves to another folder together with its image.
TEST_F(LinkTest, ALinkInsideTheFolderMovesWithTheDataSource)
{
    std::filesystem::create_directories(dir.Path("a/img"));
    const std::string from = dir.Path("a/src.qdb");
    {
        CTvSqliteDataSource a;
        ASSERT_TRUE(a.Create(Str(from), 0, CString()));
        ASSERT_TRUE(Tiff(dir.Path("a/img/x.tif"), 150, 90, 3));
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            CDatasetRaster* p = MakeRaster(&a, type == kSid ? "Sid" : "Ecw", type, ipf24Bit, 8, 8, 64);
            ASSERT_NE(nullptr, p);
            ASSERT_TRUE(Link(p, dir.Path("a/img/x.tif")));
            EXPECT_EQ(CString("img/x.tif"), p->GetLinkFileName());
            ASSERT_TRUE(p->SaveInfo());
        }
        a.Close();
    }
    std::filesystem::create_directories(dir.Path("moved/img"));
    std::filesystem::copy_file(from, dir.Path("moved/src.qdb"));
    std::filesystem::copy_file(dir.Path("a/img/x.tif"), dir.Path("moved/img/x.tif"));
    std::filesystem::remove_all(dir.Path("a"));
    Reopen(src, dir.Path("moved/src.qdb"));
    for (const char* name : {"Sid", "Ecw"}) {
        SCOPED_TRACE(name);
        CDatasetRaster* p = OpenedRaster(src.get(), name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(1, p->IsValidExternalFileLink());
        EXPECT_EQ(Str(dir.Path("moved/img/x.tif")), p->GetLinkFilePath());
        ExpectFileCells(p, dir.Path("moved/img/x.tif"));
    }
}

// A data source named by a path relative to the working folder keeps the
// names of files in its folder relative to that folder too.
TEST_F(LinkTest, ADataSourceNamedRelativelyStoresRelativeNames)
{
    std::filesystem::create_directories(dir.Path("rel/img"));
    ASSERT_TRUE(Tiff(dir.Path("rel/img/x.tif"), 40, 30, 3));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path(""));
    {
        CTvSqliteDataSource rel;
        const bool made = rel.Create(CString("rel/src.qdb"), 0, CString());
        CDatasetRaster* p = made ? MakeRaster(&rel, "Ecw", kEcw, ipf24Bit, 8, 8, 64) : nullptr;
        const bool linked = p && p->CreateECWLink(CString("rel/img/x.tif"), 0);
        const CString stored = p ? p->GetLinkFileName() : CString();
        if (p)
            p->SaveInfo();
        rel.Close();
        std::filesystem::current_path(before);
        ASSERT_TRUE(made);
        ASSERT_TRUE(linked);
        EXPECT_EQ(CString("img/x.tif"), stored);
    }
    Reopen(src, dir.Path("rel/src.qdb"));
    CDatasetRaster* p = OpenedRaster(src.get(), "Ecw");
    ASSERT_NE(nullptr, p);
    ExpectFileCells(p, dir.Path("rel/img/x.tif"));
}

// Links read image files only: a VRT (at link time or in place of the
// linked file later) and a VRT standing as the file's external overviews
// are not read, and names of GDAL's virtual file systems are refused.
TEST_F(LinkTest, OnlyImageFilesAreRead)
{
    const std::string secret = dir.Path("secret.bin");
    WriteText(secret, std::string(64 * 64, static_cast<char>(kSecret)));
    WriteText(Img("v.vrt"), RawVrt(secret, 8, 8));
    WriteText(Img("v.tif"), RawVrt(secret, 8, 8));
    for (CElemDatasetInfo::Type type : {kSid, kEcw})
        for (const char* file : {"v.vrt", "v.tif"}) {
            SCOPED_TRACE(file);
            CDatasetRaster* p = Make((std::string(type == kSid ? "S" : "E") + (file[2] == 'v' ? "Vrt" : "Tif")).c_str(), type);
            tvtest::ErrorCapture errors;
            EXPECT_FALSE(Link(p, Img(file)));
            EXPECT_TRUE(errors.Has(31334));
            EXPECT_FALSE(HasReader(p));
        }

    // A one-band image linked, then replaced by a VRT of its size.
    ASSERT_TRUE(Tiff(Img("r.tif"), 8, 8, 1));
    CDatasetRaster* p = Make("Replaced", kEcw);
    ASSERT_TRUE(Link(p, Img("r.tif")));
    ASSERT_TRUE(p->SaveInfo());
    WriteText(Img("r.tif"), RawVrt(secret, 8, 8));
    Reopen(src, dir.Path("db/src.qdb"));
    p = OpenedRaster(src.get(), "Replaced");
    ASSERT_NE(nullptr, p);
    CGeoImgBlock* b = nullptr;
    EXPECT_FALSE(p->GetBlockAt(0, 0, b));
    EXPECT_FALSE(HasReader(p));

    // External overviews that are a VRT: a zoomed-out window shows the
    // image's own cells (none of which is the secret byte).
    ASSERT_TRUE(Tiff(Img("o.tif"), 64, 64, 1));
    WriteText(Img("o.tif.ovr"), RawVrt(secret, 32, 32));
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* q = Make(type == kSid ? "OvrSid" : "OvrEcw", type);
        ASSERT_TRUE(Link(q, Img("o.tif")));
        const unsigned char* data = nullptr;
        size_t n = 0;
        if (type == kSid) {
            q->m_pMrSIDFile->SetResolution(0.5);
            q->m_pMrSIDFile->SetViewRect(CRect2D(0, 0, 64, 64));
            ASSERT_TRUE(q->m_pMrSIDFile->GetImage());
            data = q->m_pMrSIDFile->GetBuffer();
            n = static_cast<size_t>(q->m_pMrSIDFile->GetWindowRowBytes() * q->m_pMrSIDFile->GetWindowHeight());
        } else {
            ASSERT_TRUE(q->m_pECWFile->SetFileView(CRect(0, 0, 64, 64), 32, 32, nullptr, 0));
            data = q->m_pECWFile->GetBuffer();
            n = static_cast<size_t>(q->m_pECWFile->GetBufferRowBytes() * q->m_pECWFile->GetBufferHeight());
        }
        ASSERT_NE(nullptr, data);
        EXPECT_FALSE(HoldsSecret(data, n));
    }

    // GDAL's virtual file systems are no files to link.
    ASSERT_TRUE(Tiff("/vsimem/tvtest_link.tif", 8, 8, 3));
    std::unique_ptr<tv::ImgLinkBackend> gdal = tv::MakeGdalLinkBackend();
    EXPECT_EQ(0, gdal->Open(CString("/vsimem/tvtest_link.tif")));
    VSIUnlink("/vsimem/tvtest_link.tif");
}

// A side file that GDAL would read beside the image (".aux.xml", here
// giving the image a georeference of its own) is not read: the link keeps
// the image's own cells and georeference, and the side file is left alone.
TEST_F(LinkTest, SideFilesBesideTheImageAreNotRead)
{
    const std::string side = "<PAMDataset>\n  <GeoTransform>1000, 2, 0, 5000, 0, -2</GeoTransform>\n</PAMDataset>\n";
    const struct {
        const char* driver;
        const char* file;
    } formats[] = {{"GTiff", "plain.tif"}, {"PNG", "plain.png"}, {"BMP", "plain.bmp"}, {"JPEG", "plain.jpg"}};
    const struct {
        CElemDatasetInfo::Type type;
        const char* name;
        CRect2D bounds;
    } kinds[] = {{kEcw, "Ecw", CRect2D(0, 0, 8, -8)}, {kSid, "Sid", CRect2D(0, 8, 8, 0)}};
    for (const auto& f : formats) {
        ASSERT_TRUE(tvtest::WriteGdalImage(f.driver, Img(f.file), 8, 8, 1, Cell));
        std::filesystem::remove(Img(f.file) + ".aux.xml");
        WriteText(Img(f.file) + ".aux.xml", side);
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(f.file) + " " + k.name);
            CDatasetRaster* p = Make((std::string(k.name) + f.driver).c_str(), k.type);
            ASSERT_TRUE(Link(p, Img(f.file)));
            EXPECT_EQ(k.bounds, p->GetGeoReference());
            ExpectFileCells(p, Img(f.file));
            ASSERT_TRUE(p->SaveInfo());
        }
        std::unique_ptr<tv::ImgLinkBackend> gdal = tv::MakeGdalLinkBackend();
        ASSERT_EQ(1, gdal->Open(Str(Img(f.file))));
        double ox = 0, oy = 0, cx = 0, cy = 0;
        EXPECT_EQ(0, gdal->GetGeoTransform(ox, oy, cx, cy)) << f.file;
    }
    // Read back from the store, the readers open again without the side
    // files, which are left as they were.
    Reopen(src, dir.Path("db/src.qdb"));
    for (const auto& f : formats)
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(f.file) + " " + k.name);
            CDatasetRaster* p = OpenedRaster(src.get(), (std::string(k.name) + f.driver).c_str());
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(k.bounds, p->GetGeoReference());
            ExpectFileCells(p, Img(f.file));
            std::ifstream in(Img(f.file) + ".aux.xml", std::ios::binary);
            EXPECT_EQ(side, std::string(std::istreambuf_iterator<char>(in), {}));
        }
}

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------

// An image of 300 × 300 cells: at that size the JPEG driver has
// reduced-size views, for which it opens its file again, and a JPEG 2000
// file is written in tiles, which the driver decodes in threads that open
// the file again. True when written.
bool WriteOf300(const char* pszDriver, const std::string& path, int nBands, tvtest::CellValue value = Cell)
{
    if (std::strcmp(pszDriver, "JP2OpenJPEG") == 0)
        return tvtest::WriteGdalImage(pszDriver, path, 300, 300, nBands, value, nullptr,
                                      {"BLOCKXSIZE=128", "BLOCKYSIZE=128"});
    return tvtest::WriteGdalImage(pszDriver, path, 300, 300, nBands, value);
}

// Every open link holds one descriptor of the process, however often the
// image library opens its file while the link is made, read by blocks and
// painted zoomed out; the descriptors go with the data source.
TEST_F(LinkTest, EachOpenLinkHoldsOneDescriptor)
{
    const struct {
        const char* driver;
        const char* file;
        int bands;
    } formats[] = {{"GTiff", "t.tif", 3}, {"BMP", "b.bmp", 3}, {"PNG", "p.png", 3},
                   {"JPEG", "j.jpg", 3},  {"JP2OpenJPEG", "k.jp2", 1}};
    for (const auto& f : formats) {
        ASSERT_TRUE(WriteOf300(f.driver, Img(f.file), f.bands));
        std::filesystem::remove(Img(f.file) + ".aux.xml");
    }
    // Four links to each file, MrSID and ECW in turn.
    const int links = 4 * static_cast<int>(std::size(formats));
    std::vector<CDatasetRaster*> rasters;
    for (int i = 0; i < links; ++i) {
        const CElemDatasetInfo::Type type = i % 2 == 0 ? kSid : kEcw;
        rasters.push_back(Make(("L" + std::to_string(i)).c_str(), type));
        ASSERT_NE(nullptr, rasters.back());
    }
    const int before = tvtest::OpenDescriptorCount();
    for (int i = 0; i < links; ++i)
        ASSERT_TRUE(Link(rasters[static_cast<size_t>(i)], Img(formats[i % std::size(formats)].file))) << i;
    EXPECT_LE(tvtest::OpenDescriptorCount(), before + links);
    for (int i = 0; i < links; ++i) {
        SCOPED_TRACE(i);
        CDatasetRaster* p = rasters[static_cast<size_t>(i)];
        ExpectFileCells(p, Img(formats[i % std::size(formats)].file));
        tvtest::GeoCanvas canvas(60, 60);
        const CRect2D g = p->GetGeoReference();
        EXPECT_EQ(1, p->Draw(&canvas.dc, g, CPoint(0, 0), 60.0 / g.Width(), 100, 0, CRect()));
        EXPECT_TRUE(Painted(canvas));
    }
    EXPECT_LE(tvtest::OpenDescriptorCount(), before + links);
    src->Close();
    EXPECT_LE(tvtest::OpenDescriptorCount(), before);
}

// A data source makes, holds and reads back more links than half the
// descriptors the process may open: under a limit of one descriptor per
// link and a few more, every link is made and, read back from the store,
// gives its cells while all the others stay open. (In a child process,
// whose limit is lowered.)
TEST_F(LinkTest, ADataSourceHoldsALinkForEachDescriptorItMayOpen)
{
    const int links = 60;
    ASSERT_TRUE(Tiff(Img("t.tif"), 100, 70, 3));
    std::vector<unsigned char> cells;
    ASSERT_TRUE(tvtest::ReadGdalWindow(Img("t.tif"), 0, 0, 100, 70, cells));
    const auto underTheLimit = [&]() {
        rlimit limit{};
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
        limit.rlim_cur = static_cast<rlim_t>(tvtest::OpenDescriptorCount() + links + 16);
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
        const auto name = [](int i) { return "L" + std::to_string(i); };
        CTvSqliteDataSource own;
        ASSERT_TRUE(own.Create(Str(dir.Path("db/own.qdb")), 0, CString()));
        for (int i = 0; i < links; ++i) {
            CDatasetRaster* p = MakeRaster(&own, name(i).c_str(), i % 2 == 0 ? kSid : kEcw, ipf24Bit, 8, 8, 64);
            ASSERT_NE(nullptr, p);
            ASSERT_TRUE(Link(p, Img("t.tif"))) << i;
            ASSERT_TRUE(p->SaveInfo());
        }
        own.Close();
        CTvSqliteDataSource again;
        ASSERT_TRUE(again.Open(Str(dir.Path("db/own.qdb")), 0, CString()));
        for (int i = 0; i < links; ++i) {
            SCOPED_TRACE(i);
            CDatasetRaster* p = OpenedRaster(&again, name(i).c_str());
            ASSERT_NE(nullptr, p);
            ExpectCells(p, cells);
            EXPECT_TRUE(HasReader(p));
        }
        again.Close();
    };
    EXPECT_TRUE(tvtest::InChild(120, underTheLimit));
}

// Under a lowered limit, a data source makes a link for every descriptor
// left, the last one included; the link that finds none left is refused
// with the text every other unreadable file gets (the message and the
// file's name), and that text reads as UTF-8 as it does with descriptors to
// spare. (In a process started afresh, as a program is, whose limit is
// lowered: nothing has converted a text there before the descriptors run
// out.)
TEST_F(LinkTest, ALinkRefusedForWantOfDescriptorsNamesTheFile)
{
    ASSERT_TRUE(Tiff(Img("t.tif"), 100, 70, 3));
    const auto underTheLimit = [&]() -> std::string {
        const int spare = 24;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "no limit to lower";
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = static_cast<rlim_t>(tvtest::OpenDescriptorCount() + spare);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "the limit cannot be lowered";
        int made = 0;
        tvtest::ErrorCapture errors;
        CString text;
        std::string utf8;
        // Some more tries than descriptors left: a descriptor the process
        // held when the limit was lowered may be freed on the way.
        for (; made < spare + 16; ++made) {
            CDatasetRaster* p = Make(("L" + std::to_string(made)).c_str(), made % 2 == 0 ? kSid : kEcw);
            if (!p)
                return "no dataset";
            if (Link(p, Img("t.tif")))
                continue;
            if (errors.Count() != 1 || errors.Last().id != 31334u || HasReader(p))
                return "not one 31334 and no reader";
            text = errors.Last().text;
            utf8 = tv::ToUtf8(text);
            break;
        }
        limit.rlim_cur = before;
        setrlimit(RLIMIT_NOFILE, &limit);
        if (text.IsEmpty())
            return "no link was refused";
        if (made < spare)
            return "not a link for every descriptor left: " + std::to_string(made);
        const CString expected =
            tv::FormatText1(CString(tv::FindBaseString(IDS_TVBASE_LINKFILE_UNREADABLE)), Str(Img("t.tif")));
        if (text != expected)
            return "another text than the other unreadable files get";
        if (utf8 != u8"无法读取外挂影像文件: " + Img("t.tif"))
            return "the text does not read as UTF-8: \"" + utf8 + "\"";
        return "";
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(120);
            const std::string why = underTheLimit();
            std::fprintf(stderr, "%s\n", why.empty() ? "as expected" : why.c_str());
            _exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "as expected");
    GTEST_FLAG_SET(death_test_style, "fast");
}

// The cells of the decoy files: none of the linked files' cells.
double DecoyCell(int b, int x, int y) { return 255 - Cell(b, x, y); }

// The image library opens a linked file again while reading it (the JPEG
// driver for its reduced-size views, the JPEG 2000 driver in each decoding
// thread). Blocks and zoomed-out windows read after the link's reader
// opened, after many other files were opened and closed, and while files
// of the same format and size are open, still come from the linked file.
TEST_F(LinkTest, ReadsAfterOtherFilesWereOpenedComeFromTheLinkedFile)
{
    const struct {
        const char* driver;
        const char* file;
        const char* decoy;
        int bands;
    } formats[] = {{"JPEG", "a.jpg", "b.jpg", 3}, {"JP2OpenJPEG", "a.jp2", "b.jp2", 1}};
    struct Made {
        std::string name;
        size_t format;
        CElemDatasetInfo::Type type;
    };
    std::vector<Made> made;
    std::vector<std::vector<unsigned char>> cells(std::size(formats));
    std::vector<std::vector<unsigned char>> quarters(std::size(formats));
    std::vector<long> quarterRows(std::size(formats));
    for (size_t i = 0; i < std::size(formats); ++i) {
        const auto& f = formats[i];
        ASSERT_TRUE(WriteOf300(f.driver, Img(f.file), f.bands));
        ASSERT_TRUE(WriteOf300(f.driver, Img(f.decoy), f.bands, DecoyCell));
        std::filesystem::remove(Img(f.file) + ".aux.xml");
        std::filesystem::remove(Img(f.decoy) + ".aux.xml");
        ASSERT_TRUE(tvtest::ReadGdalWindow(Img(f.file), 0, 0, 300, 300, cells[i]));
        // The whole file at 75 × 75 pixels, laid out as a link's reader gives it.
        ASSERT_TRUE(tvtest::ReadGdalWindow(Img(f.file), 0, 0, 300, 300, 75, 75, true, quarters[i], quarterRows[i]));
        for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
            made.push_back({std::string(type == kSid ? "Sid" : "Ecw") + f.driver, i, type});
            // Blocks of 256 cells span several tiles of the JPEG 2000 file.
            CDatasetRaster* p = Make(made.back().name.c_str(), type, 256);
            ASSERT_NE(nullptr, p);
            ASSERT_TRUE(Link(p, Img(f.file)));
            ASSERT_TRUE(p->SaveInfo());
        }
    }
    Reopen(src, dir.Path("db/src.qdb"));
    // The readers open on the first block.
    for (const Made& m : made) {
        CDatasetRaster* p = OpenedRaster(src.get(), m.name.c_str());
        ASSERT_NE(nullptr, p);
        CGeoImgBlock* b = nullptr;
        ASSERT_TRUE(p->GetBlockAt(0, 0, b));
        p->ReleaseAllBlock();
    }
    for (int i = 0; i < 200; ++i) {
        const std::string file = Img(formats[static_cast<size_t>(i) % std::size(formats)].decoy);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    std::vector<int> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(open(Img(formats[static_cast<size_t>(i) % std::size(formats)].decoy).c_str(),
                            O_RDONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
    }
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        CDatasetRaster* p = OpenedRaster(src.get(), m.name.c_str());
        ExpectCells(p, cells[m.format]);
        const unsigned char* data = nullptr;
        long rowBytes = 0, height = 0;
        if (m.type == kSid) {
            p->m_pMrSIDFile->SetResolution(0.25);
            p->m_pMrSIDFile->SetViewRect(CRect2D(0, 0, 300, 300));
            ASSERT_TRUE(p->m_pMrSIDFile->GetImage());
            data = p->m_pMrSIDFile->GetBuffer();
            rowBytes = p->m_pMrSIDFile->GetWindowRowBytes();
            height = p->m_pMrSIDFile->GetWindowHeight();
        } else {
            ASSERT_TRUE(p->m_pECWFile->SetFileView(CRect(0, 0, 300, 300), 75, 75, nullptr, 0));
            data = p->m_pECWFile->GetBuffer();
            rowBytes = p->m_pECWFile->GetBufferRowBytes();
            height = p->m_pECWFile->GetBufferHeight();
        }
        ASSERT_NE(nullptr, data);
        ASSERT_EQ(quarterRows[m.format], rowBytes);
        ASSERT_EQ(75, height);
        EXPECT_EQ(0, std::memcmp(quarters[m.format].data(), data, static_cast<size_t>(rowBytes * height)));
    }
    for (int fd : held)
        close(fd);
}

// ---------------------------------------------------------------------------
// Bad and changing files
// ---------------------------------------------------------------------------
TEST_F(LinkTest, AFailedOpenKeepsNoReader)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->failOpen = true;
    tvtest::ScopedLinkScript scripted(script);
    WriteText(Img("s.tif"), "scripted");
    for (CElemDatasetInfo::Type type : {kSid, kEcw}) {
        CDatasetRaster* p = Make(type == kSid ? "Sid" : "Ecw", type);
        EXPECT_FALSE(Link(p, Img("s.tif")));
        EXPECT_EQ(1, script->opens);
        script->opens = 0;
        EXPECT_FALSE(HasReader(p));
        CGeoImgBlock* b = nullptr;
        EXPECT_FALSE(p->GetBlockAt(0, 0, b));
        CImgScanLine line;
        EXPECT_FALSE(p->GetScanLine(0, line, 0));
        CArray<PALETTEENTRY, PALETTEENTRY> palette;
        EXPECT_EQ(0, p->GetPalette(palette));
    }
}

TEST_F(LinkTest, DamagedAndReplacedFilesGiveNoCells)
{
    ASSERT_TRUE(Tiff(Img("full.tif"), 200, 150, 3));
    std::ifstream in(Img("full.tif"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Truncated at half, and every 97th byte flipped.
    WriteText(Img("half.tif"), bytes.substr(0, bytes.size() / 2));
    std::string flipped = bytes;
    for (size_t i = 64; i < flipped.size(); i += 97)
        flipped[i] = static_cast<char>(~flipped[i]);
    WriteText(Img("flipped.tif"), flipped);
    for (CElemDatasetInfo::Type type : {kSid, kEcw})
        for (const char* file : {"half.tif", "flipped.tif"}) {
            SCOPED_TRACE(file);
            CDatasetRaster* p = Make((std::string(type == kSid ? "S" : "E") + file[0]).c_str(), type);
            if (!Link(p, Img(file)))
                continue;  // the damage reached the header
            for (long r = 0; r < p->GetRowBlocks(); ++r)
                for (long c = 0; c < p->GetColBlocks(); ++c) {
                    CGeoImgBlock* b = nullptr;
                    p->GetBlockAt(r, c, b);
                }
            CImgScanLine line;
            for (long row = 0; row < static_cast<long>(p->Height()); ++row)
                p->GetScanLine(row, line, 0);
            p->ReleaseAllBlock();
        }

    // A file replaced by a smaller image after linking, read back from the
    // store: the link no longer fits its file, and gives nothing.
    ASSERT_TRUE(Tiff(Img("later.tif"), 200, 150, 3));
    CDatasetRaster* p = Make("Later", kEcw);
    ASSERT_TRUE(Link(p, Img("later.tif")));
    src->Close();
    ASSERT_TRUE(Tiff(Img("small.tif"), 20, 15, 3));
    std::filesystem::rename(Img("small.tif"), Img("later.tif"));
    src.reset(new CTvSqliteDataSource());
    ASSERT_TRUE(src->Open(Str(dir.Path("db/src.qdb")), 0, CString()));
    p = dynamic_cast<CDatasetRaster*>(src->GetDataset("Later"));
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(p->Open());
    EXPECT_EQ(1, p->IsValidExternalFileLink());
    CGeoImgBlock* b = nullptr;
    EXPECT_FALSE(p->GetBlockAt(2, 3, b));
    EXPECT_FALSE(p->GetBlockAt(0, 0, b));
    CImgScanLine line;
    EXPECT_FALSE(p->GetScanLine(100, line, 0));
    EXPECT_FALSE(HasReader(p));
}

}  // namespace
