// The tiled image file: its layout as written, round trips through the
// reference engine, the single-band export, the password, and damaged
// files that must be refused without leaving a dataset.
#include "engines/sqlite/TvSqliteInternal.h"
#include "raster/TvQitFormat.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestLease.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"
#include "support/TvTestWorkbook.h"

#include "tvbase/Markup.h"
#include "tvbase/TvPassword.h"
#include "tvbase/TvZip.h"
#include "tvproj/TvPJCoordSys.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using tvtest::MakeRaster;
using namespace tv::qit;
using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int32_t At32(const Bytes& b, size_t off) { return Get32(&b.at(off + 3) - 3); }
int64_t At64(const Bytes& b, size_t off) { return Get64(&b.at(off + 7) - 7); }
void Set32(Bytes& b, size_t off, int32_t v) { Put32(&b.at(off + 3) - 3, v); }
void Set64(Bytes& b, size_t off, int64_t v) { Put64(&b.at(off + 7) - 7, v); }

// The unzipped block index of the level whose record lies at nLevel.
Bytes Index(const Bytes& file, size_t nLevel)
{
    const size_t d = nLevel + kLevelRecordBytes;
    const unsigned long zlen = static_cast<unsigned long>(At32(file, d));
    unsigned long plain = static_cast<unsigned long>(At32(file, d + 4));
    Bytes out(plain);
    EXPECT_TRUE(CTvZip::UnZip(&file.at(static_cast<size_t>(At64(file, d + 8))), zlen, out.data(), plain));
    return out;
}

// Cells of a pattern with detail in every channel.
unsigned long Cell24(long x, long y)
{
    return static_cast<unsigned long>(RGB((x * 7 + y) & 0xFF, (x * 3 + y * 5) & 0xFF, (x ^ y) & 0xFF));
}

class QitFile : public ::testing::Test {
protected:
    QitFile() : engine(CTvDataSourceStorage::ekQDB, false)
    {
        char t[] = "/tmp/tvqitXXXXXX";
        const char* d = mkdtemp(t);
        dir = d ? d : "/tmp";
    }
    ~QitFile() override { std::filesystem::remove_all(dir); }

    CTvSqliteDataSource* Src() { return engine.Source(); }
    std::string Path(const char* name) const { return dir + "/" + name; }

    CDatasetRaster* Rgb(const char* name, long w, long h, long bs, CElemDataEnc::encType enc)
    {
        CDatasetRaster* p = MakeRaster(Src(), name, CElemDatasetInfo::Image, ipf24Bit, w, h, bs, enc);
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x)
                p->SetPixel(x, y, Cell24(x, y));
        p->ReleaseAllBlock();
        return p;
    }

    CDatasetRaster* Imported(const char* name)
    {
        return dynamic_cast<CDatasetRaster*>(Src()->GetDataset(name));
    }

    tvtest::TestEngine engine;
    std::string dir;
};

TEST_F(QitFile, FourBitImageIsZippedWithItsPaletteBeforeLevelZero)
{
    CDatasetRaster* p = MakeRaster(Src(), "Nib", CElemDatasetInfo::Image, ipf4Bit, 40, 30, 16, CElemDataEnc::encNone,
                                   {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
    for (long y = 0; y < 30; ++y)
        for (long x = 0; x < 40; ++x)
            p->SetFBitValue(x, y, static_cast<unsigned char>((x + y) % 3));
    p->SetGeoReference(CRect2D(100, 250, 140, 220));
    const std::string path = Path("nib.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));

    const Bytes f = ReadFile(path);
    ASSERT_GE(f.size(), 400u);
    EXPECT_EQ(0, std::memcmp(f.data(), "QIT", 4));
    EXPECT_EQ(1001, At32(f, hVersion));
    EXPECT_EQ(CElemDataEnc::encZip, At32(f, hEncoding));
    EXPECT_EQ(4, At32(f, hFormat));
    EXPECT_EQ(16, At32(f, hBlockSize));
    EXPECT_EQ(8 * 16, At32(f, hBlockBytes));
    EXPECT_EQ(1, At32(f, hLevels));
    EXPECT_EQ(128, At32(f, hHeaderSize));
    EXPECT_EQ(40, At32(f, hWidth));
    EXPECT_EQ(30, At32(f, hHeight));
    EXPECT_EQ(100.0, GetDouble(&f[hLeft]));
    EXPECT_EQ(250.0, GetDouble(&f[hTop]));
    EXPECT_EQ(140.0, GetDouble(&f[hRight]));
    EXPECT_EQ(220.0, GetDouble(&f[hBottom]));
    EXPECT_EQ(64, At32(f, hPaletteBytes));
    for (int i = 84; i < 128; ++i)
        EXPECT_EQ(0, f[i]) << i;
    // The palette at 256 (16 entries, the missing ones zero), level 0 at 320.
    const unsigned char palette[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    EXPECT_EQ(0, std::memcmp(&f[256], palette, 12));
    for (int i = 268; i < 320; ++i)
        EXPECT_EQ(0, f[i]) << i;
    EXPECT_EQ(320, At64(f, 128));

    // The level record and the index: 3 × 2 blocks in row-major order, each
    // record's offset pointing at its int32 length.
    EXPECT_EQ(40, At32(f, 320 + lWidth));
    EXPECT_EQ(30, At32(f, 320 + lHeight));
    EXPECT_EQ(20, At32(f, 320 + lRowBytes));
    EXPECT_EQ(3, At32(f, 320 + lColBlocks));
    EXPECT_EQ(2, At32(f, 320 + lRowBlocks));
    EXPECT_EQ(6 * 16, At32(f, 320 + kLevelRecordBytes + 4));
    const Bytes index = Index(f, 320);
    int64_t expect = 320 + kLevelRecordBytes + kDescriptorBytes;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(i / 3, At32(index, i * 16));
        EXPECT_EQ(i % 3, At32(index, i * 16 + 4));
        EXPECT_EQ(expect, At64(index, i * 16 + 8));
        expect += 4 + At32(f, static_cast<size_t>(expect));
    }
    // The zipped index follows the last block record.
    EXPECT_EQ(expect, At64(f, 320 + kLevelRecordBytes + 8));
    EXPECT_EQ(f.size(), static_cast<size_t>(expect + At32(f, 320 + kLevelRecordBytes)));

    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "NibBack", "", 0, 0));
    CDatasetRaster* back = Imported("NibBack");
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(CElemDatasetInfo::Image, back->GetType());
    EXPECT_EQ(ipf4Bit, back->GetPixelFormat());
    EXPECT_EQ(16, back->GetColorTable()->GetCount());
    EXPECT_EQ(9, back->GetColorTable()->GetAt(2).peBlue);
    for (long y = 0; y < 30; ++y)
        for (long x = 0; x < 40; ++x)
            ASSERT_EQ((x + y) % 3, back->GetFBitValue(x, y)) << x << "," << y;
    const CRect2D g = back->GetGeoReference();
    EXPECT_EQ(100.0, g.left);
    EXPECT_EQ(250.0, g.top);
    EXPECT_EQ(140.0, g.right);
    EXPECT_EQ(220.0, g.bottom);
}

TEST_F(QitFile, EncodingOfTheFileByFormat)
{
    // JPEG only for 8 and 24 bits; every other format is zipped, whatever
    // the dataset's encoding.
    struct Case {
        ImgPixelFormat format;
        CElemDataEnc::encType dataset;
        int file;
    } const cases[] = {
        {ipf1Bit, CElemDataEnc::encJpeg, 11},  {ipf4Bit, CElemDataEnc::encJpeg, 11},
        {ipf16Bit, CElemDataEnc::encJpeg, 11}, {ipf8Bit, CElemDataEnc::encJpeg, 8},
        {ipf8Bit, CElemDataEnc::encNone, 11},  {ipf16Bit, CElemDataEnc::encPng, 11},
        {ipf24Bit, CElemDataEnc::encNone, 0},  {ipf24Bit, CElemDataEnc::encJpeg, 8},
        {ipf24Bit, CElemDataEnc::encMiniJpeg, 7}, {ipf24Bit, CElemDataEnc::encPng, 12},
        {ipf24Bit, CElemDataEnc::encGridInt, 11},
    };
    int n = 0;
    for (const Case& c : cases) {
        CString name;
        name.Format("E%d", n++);
        CDatasetRaster* p = MakeRaster(Src(), name, CElemDatasetInfo::Image, c.format, 20, 20, 16, c.dataset);
        p->SetValue(3, 4, 1);
        const std::string path = Path("enc.qit");
        ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0)) << n;
        const Bytes f = ReadFile(path);
        EXPECT_EQ(c.file, At32(f, hEncoding)) << "format " << c.format << " encoding " << c.dataset;
        ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), name + "_In", "", 0, 0)) << n;
        if (c.file != CElemDataEnc::encJpeg && c.file != CElemDataEnc::encMiniJpeg) {
            EXPECT_EQ(1.0, Imported(name + "_In")->GetValue(3, 4)) << n;
        }
    }
    // Formats the file does not hold.
    for (ImgPixelFormat f : {ipf32Bit, ipfLong, ipfDouble}) {
        CString name;
        name.Format("F%d", static_cast<int>(f));
        CDatasetRaster* p = MakeRaster(Src(), name, CElemDatasetInfo::Grid, f, 8, 8, 16);
        EXPECT_EQ(0, p->ExportQIT(Path("none.qit").c_str(), 0));
        EXPECT_FALSE(std::filesystem::exists(Path("none.qit")));
    }
}

TEST_F(QitFile, OneBitJpegDatasetRoundTrips)
{
    CDatasetRaster* p = MakeRaster(Src(), "Bits", CElemDatasetInfo::Image, ipf1Bit, 37, 21, 16, CElemDataEnc::encJpeg,
                                   {{0, 0, 0, 0}, {255, 255, 255, 0}});
    for (long y = 0; y < 21; ++y)
        for (long x = 0; x < 37; ++x)
            p->SetBitValue(x, y, (x * y + x / 3) % 2);
    const std::string path = Path("bits.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    EXPECT_EQ(CElemDataEnc::encZip, At32(ReadFile(path), hEncoding));
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "BitsBack", "", 0, 0));
    CDatasetRaster* back = Imported("BitsBack");
    for (long y = 0; y < 21; ++y)
        for (long x = 0; x < 37; ++x)
            ASSERT_EQ((x * y + x / 3) % 2, back->GetBitValue(x, y)) << x << "," << y;
}

// A tiled image file named in GBK is the file a user sees under that name:
// exported to 影像.qit (UTF-8 on disk) and imported back by the GBK path.
TEST_F(QitFile, AChinesePathIsTheFileUsersSee)
{
    CDatasetRaster* p = Rgb("Named", 20, 10, 16, CElemDataEnc::encNone);
    ASSERT_EQ(1, p->ExportQIT(Path("影像.qit").c_str(), 0));
    EXPECT_TRUE(std::filesystem::is_regular_file(Path(u8"影像.qit")));
    ASSERT_EQ(1, Src()->ImportQIT(Path("影像.qit").c_str(), "NamedBack", "", 0, 0));
    CDatasetRaster* back = Imported("NamedBack");
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(static_cast<long>(Cell24(7, 3)), back->GetPixel(7, 3));
}

TEST_F(QitFile, UnencodedTrueColourKeepsRawRecordsAndRoundTripsExactly)
{
    CDatasetRaster* p = Rgb("Plain", 50, 33, 16, CElemDataEnc::encNone);
    const std::string path = Path("raw.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    const Bytes f = ReadFile(path);
    EXPECT_EQ(0, At32(f, hEncoding));
    EXPECT_EQ(0, At32(f, hPaletteBytes));
    EXPECT_EQ(256, At64(f, 128));
    const Bytes index = Index(f, 256);
    ASSERT_EQ(4u * 3 * 16, index.size());
    for (size_t i = 0; i < 12; ++i) {
        const size_t at = static_cast<size_t>(At64(index, i * 16 + 8));
        ASSERT_EQ(16 * 16 * 3, At32(f, at)) << i;
        // The first cell of the block, as blue, green, red bytes.
        const long x = At32(index, i * 16 + 4) * 16, y = At32(index, i * 16) * 16;
        const unsigned long c = Cell24(x, y);
        EXPECT_EQ(GetBValue(c), f[at + 4]);
        EXPECT_EQ(GetGValue(c), f[at + 5]);
        EXPECT_EQ(GetRValue(c), f[at + 6]);
    }
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "PlainBack", "", 0, 0));
    CDatasetRaster* back = Imported("PlainBack");
    EXPECT_EQ(CElemDataEnc::encNone, back->GetEncType());
    for (long y = 0; y < 33; ++y)
        for (long x = 0; x < 50; ++x)
            ASSERT_EQ(static_cast<long>(Cell24(x, y)), back->GetPixel(x, y)) << x << "," << y;
}

TEST_F(QitFile, PyramidLevelsFollowLevelZeroAndAreCountedInTheTable)
{
    CDatasetRaster* p = Rgb("Pyr", 64, 48, 16, CElemDataEnc::encZip);
    ASSERT_TRUE(p->BuildPyramid(2, 0));
    ASSERT_EQ(2, p->GetPyramidDatasets()->GetSize());
    const std::string path = Path("pyr.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    const Bytes f = ReadFile(path);
    EXPECT_EQ(3, At32(f, hLevels));
    // 24 bytes of table at 128; the rest of its area stays zero.
    EXPECT_EQ(256, At64(f, 128));
    const int64_t second = At64(f, 136), third = At64(f, 144);
    for (int i = 152; i < 256; ++i)
        EXPECT_EQ(0, f[i]) << i;
    // Each level begins where the zipped index of the one before ends.
    EXPECT_EQ(second, At64(f, 256 + kLevelRecordBytes + 8) + At32(f, 256 + kLevelRecordBytes));
    EXPECT_EQ(32, At32(f, static_cast<size_t>(second) + lWidth));
    EXPECT_EQ(24, At32(f, static_cast<size_t>(second) + lHeight));
    EXPECT_EQ(16, At32(f, static_cast<size_t>(third) + lWidth));
    EXPECT_EQ(12, At32(f, static_cast<size_t>(third) + lHeight));
    EXPECT_EQ(1u * 1 * 16, Index(f, static_cast<size_t>(third)).size());

    // Only level 0 is read; pyramids are built anew on request.
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "PyrBack", "", 0, 1));
    CDatasetRaster* back = Imported("PyrBack");
    EXPECT_GE(back->GetPyramidDatasets()->GetSize(), 1);
    for (long y = 0; y < 48; ++y)
        for (long x = 0; x < 64; ++x)
            ASSERT_EQ(static_cast<long>(Cell24(x, y)), back->GetPixel(x, y));
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "PyrFlat", "", 0, 0));
    EXPECT_EQ(0, Imported("PyrFlat")->GetPyramidDatasets()->GetSize());
}

TEST_F(QitFile, AtMostSixteenLevelsAreWritten)
{
    // 2^17 cells in a row halve 17 times down to one cell.
    const long width = 1L << 17;
    CDatasetRaster* p = MakeRaster(Src(), "Deep", CElemDatasetInfo::Image, ipf8Bit, width, 1, 64,
                                   CElemDataEnc::encNone, {{9, 9, 9, 0}, {1, 1, 1, 0}});
    p->SetByteValue(1, 0, 1);
    ASSERT_TRUE(p->BuildPyramid(17, 0));
    ASSERT_EQ(17, p->GetPyramidDatasets()->GetSize());
    const std::string path = Path("deep.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    const Bytes f = ReadFile(path);
    EXPECT_EQ(16, At32(f, hLevels));
    EXPECT_EQ(1024, At32(f, hPaletteBytes));
    EXPECT_EQ(9, f[256]);
    EXPECT_EQ(1, f[260]);
    EXPECT_EQ(256 + 1024, At64(f, 128));
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(width >> k, At32(f, static_cast<size_t>(At64(f, 128 + 8 * k)) + lWidth)) << k;
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "DeepBack", "", 0, 0));
    EXPECT_EQ(1, Imported("DeepBack")->GetByteValue(1, 0));
    EXPECT_EQ(0, Imported("DeepBack")->GetByteValue(0, 0));
}

TEST_F(QitFile, SingleBandIsAnEightBitJpegImage)
{
    CDatasetRaster* p = Rgb("Bands", 40, 24, 16, CElemDataEnc::encNone);
    ASSERT_TRUE(p->BuildPyramid(1, 0));
    EXPECT_EQ(0, p->ExportSingleBandToQIT(Path("b3.qit").c_str(), 3, 0));
    EXPECT_EQ(0, p->ExportSingleBandToQIT(Path("b3.qit").c_str(), -1, 0));
    EXPECT_FALSE(std::filesystem::exists(Path("b3.qit")));
    CDatasetRaster* grey = MakeRaster(Src(), "Grey", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 16);
    EXPECT_EQ(0, grey->ExportSingleBandToQIT(Path("g.qit").c_str(), 0, 0));

    const std::string path = Path("b1.qit");
    ASSERT_EQ(1, p->ExportSingleBandToQIT(path.c_str(), 1, 0));
    EXPECT_FALSE(std::filesystem::exists(Path("b1.Xml")));
    const Bytes f = ReadFile(path);
    EXPECT_EQ(8, At32(f, hFormat));
    EXPECT_EQ(8, At32(f, hEncoding));
    EXPECT_EQ(16 * 16, At32(f, hBlockBytes));
    EXPECT_EQ(0, At32(f, hPaletteBytes));
    EXPECT_EQ(2, At32(f, hLevels));
    EXPECT_EQ(40, At32(f, 256 + lRowBytes));

    // The second byte of every cell is green; JPEG keeps it within a few
    // steps.
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "Green", "", 0, 0));
    CDatasetRaster* back = Imported("Green");
    EXPECT_EQ(ipf8Bit, back->GetPixelFormat());
    int worst = 0;
    for (long y = 0; y < 24; ++y)
        for (long x = 0; x < 40; ++x)
            worst = std::max(worst, std::abs(back->GetByteValue(x, y) - static_cast<int>(GetGValue(Cell24(x, y)))));
    EXPECT_LE(worst, 12);

    // A 32-bit image has four bands.
    CDatasetRaster* w = MakeRaster(Src(), "Words", CElemDatasetInfo::Image, ipf32Bit, 16, 16, 16);
    for (long y = 0; y < 16; ++y)
        for (long x = 0; x < 16; ++x)
            w->SetPixel(x, y, 0x40000000ul | static_cast<unsigned long>(x * 16));
    ASSERT_EQ(1, w->ExportSingleBandToQIT(Path("w3.qit").c_str(), 3, 0));
    ASSERT_EQ(1, Src()->ImportQIT(Path("w3.qit").c_str(), "Alpha", "", 0, 0));
    EXPECT_NEAR(0x40, Imported("Alpha")->GetByteValue(5, 5), 2);
}

TEST_F(QitFile, ASmallCacheWritesAndReadsTheSameFile)
{
    // With the machine short of memory every fetch unloads blocks, so a
    // block row does not stay in the cache as a whole: blocks then go one
    // by one, with the same result.
    CDatasetRaster* p = Rgb("Tight", 80, 48, 16, CElemDataEnc::encZip);
    ASSERT_TRUE(p->BuildPyramid(1, 0));
    ASSERT_EQ(1, p->ExportQIT(Path("roomy.qit").c_str(), 0));
    {
        tvtest::ScopedMemoryStatus low(1ull << 32, 1ull << 20);
        ASSERT_EQ(1, p->ExportQIT(Path("tight.qit").c_str(), 0));
        ASSERT_EQ(1, Src()->ImportQIT(Path("tight.qit").c_str(), "TightBack", "", 0, 0));
    }
    EXPECT_EQ(ReadFile(Path("roomy.qit")), ReadFile(Path("tight.qit")));
    CDatasetRaster* back = Imported("TightBack");
    for (long y = 0; y < 48; ++y)
        for (long x = 0; x < 80; ++x)
            ASSERT_EQ(static_cast<long>(Cell24(x, y)), back->GetPixel(x, y)) << x << "," << y;
}

TEST_F(QitFile, SideFileHoldsTheDataSourceProjection)
{
    CDatasetRaster* p = Rgb("Side", 8, 8, 16, CElemDataEnc::encZip);
    const std::string path = Path("side.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    CMarkup xml;
    ASSERT_TRUE(xml.Load(Path("side.Xml").c_str()));
    ASSERT_TRUE(xml.FindElem("TalvorenProjection"));
    EXPECT_EQ(CString("20050301"), xml.GetAttrib("tvl:Version"));
    EXPECT_FALSE(xml.GetAttrib("xmlns:tvl").IsEmpty());
    CTvPJCoordSys cs, mine;
    ASSERT_TRUE(cs.FromXML(xml.GetDoc()));
    Src()->GetProjection(mine);
    EXPECT_EQ(mine.ToXML(20050301), cs.ToXML(20050301));
}

TEST_F(QitFile, PasswordDeciphersTheHeaderOnly)
{
    CDatasetRaster* p = Rgb("Secret", 20, 20, 16, CElemDataEnc::encZip);
    const std::string path = Path("secret.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    Bytes f = ReadFile(path);
    ASSERT_TRUE(CTvPassword::Encrypt("开门 sesame", f.data(), kHeaderBytes));
    WriteFile(path, f);
    EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "NoKey", "", 0, 0));
    EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "WrongKey", "sesame", 0, 0));
    EXPECT_EQ(nullptr, Src()->GetDataset("NoKey"));
    EXPECT_EQ(nullptr, Src()->GetDataset("WrongKey"));
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "WithKey", "开门 sesame", 0, 0));
    EXPECT_EQ(static_cast<long>(Cell24(7, 9)), Imported("WithKey")->GetPixel(7, 9));
}

TEST_F(QitFile, IncompressibleBlocksLongerThanTheirCellsAreRead)
{
    CDatasetRaster* p = MakeRaster(Src(), "Noise", CElemDatasetInfo::Image, ipf24Bit, 32, 32, 32, CElemDataEnc::encZip);
    std::mt19937 rng(7);
    for (long y = 0; y < 32; ++y)
        for (long x = 0; x < 32; ++x)
            p->SetPixel(x, y, rng() & 0xFFFFFF);
    const std::string path = Path("noise.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    const Bytes f = ReadFile(path);
    EXPECT_GT(At32(f, 256 + kLevelRecordBytes + kDescriptorBytes), At32(f, hBlockBytes));
    ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "NoiseBack", "", 0, 0));
    for (long y = 0; y < 32; ++y)
        for (long x = 0; x < 32; ++x)
            ASSERT_EQ(p->GetPixel(x, y), Imported("NoiseBack")->GetPixel(x, y));
}

// A failed or cancelled export leaves no file of its own: the old file (and
// its side file) as they were, or nothing where there was none.
TEST_F(QitFile, FailuresOfTheExportLeaveNoFile)
{
    CDatasetRaster* p = Rgb("Fails", 64, 64, 16, CElemDataEnc::encZip);
    const std::string path = Path("fails.qit");
    const Bytes old(10, 7), oldSide = {'<', 'o', '/', '>'};
    {
        // A block that cannot be fetched.
        WriteFile(path, old);
        WriteFile(Path("fails.Xml"), oldSide);
        tvtest::FailOperation(*Src(), "LoadBlock", 1);
        EXPECT_EQ(0, p->ExportQIT(path.c_str(), 0));
        tvtest::ClearFailures(*Src());
        EXPECT_EQ(old, ReadFile(path));
        EXPECT_EQ(oldSide, ReadFile(Path("fails.Xml")));
        tvtest::FailOperation(*Src(), "LoadBlock", 1);
        EXPECT_EQ(0, p->ExportSingleBandToQIT(path.c_str(), 0, 0));
        tvtest::ClearFailures(*Src());
        EXPECT_EQ(old, ReadFile(path));
        std::filesystem::remove(Path("fails.Xml"));
        std::filesystem::remove(path);
        tvtest::FailOperation(*Src(), "LoadBlock", 1);
        EXPECT_EQ(0, p->ExportQIT(path.c_str(), 0));
        tvtest::ClearFailures(*Src());
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(Path("fails.Xml")));
    }
    {
        // A cancel after the first block row.
        WriteFile(path, old);
        tvtest::ProgressRecorder progress;
        progress.CancelAfterPositions(1);
        EXPECT_EQ(0, p->ExportQIT(path.c_str(), 1));
        EXPECT_EQ(old, ReadFile(path));
        std::filesystem::remove(path);
        ASSERT_FALSE(progress.Titles().empty());
        EXPECT_EQ(tvtest::Gbk(u8"数据集导出为 Talvoren Image File (QIT)"), progress.Titles()[0]);
    }
    {
        // A folder that does not exist.
        EXPECT_EQ(0, p->ExportQIT(Path("no/such.qit").c_str(), 0));
    }
    {
        // The image plug-in engine.
        tvtest::TestEngine plugin(CTvDataSourceStorage::ekImagePlugin, false);
        CDatasetRaster* q = MakeRaster(plugin.Source(), "Plug", CElemDatasetInfo::Image, ipf24Bit, 8, 8, 16);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(0, q->ExportQIT(path.c_str(), 0));
        EXPECT_EQ(0, q->ExportSingleBandToQIT(path.c_str(), 0, 0));
        ASSERT_EQ(2, errors.Count());
        EXPECT_EQ(13212u, errors.Last().id);
        EXPECT_EQ(CString("TvDatasetRaster"), errors.Last().unit);
        EXPECT_EQ(0, plugin->ImportQIT(path.c_str(), "X", "", 0, 0));
        EXPECT_EQ(13212u, errors.Last().id);
        EXPECT_EQ(CString("TvDataSource"), errors.Last().unit);
    }
}

// A file the exports replace keeps its permissions, and its owner and group
// where the process may set them (as root); a new file takes the process's
// file mode creation mask. The side file, written over, keeps them too.
TEST_F(QitFile, AReplacedFileKeepsItsModeAndOwner)
{
    CDatasetRaster* p = Rgb("Kept", 32, 32, 16, CElemDataEnc::encZip);
    const std::string path = Path("kept.qit"), side = Path("kept.Xml");
    const bool bRoot = geteuid() == 0;
    struct Case {
        const char* what;
        std::function<int()> run;
        int nMode;  // of the file there before; -1: none
        mode_t nUmask;
        mode_t nExpected;
    };
    const auto whole = [&]() { return p->ExportQIT(path.c_str(), 0); };
    const auto band = [&]() { return p->ExportSingleBandToQIT(path.c_str(), 1, 0); };
    const Case cases[] = {
        {"0640 under the mask 022", whole, 0640, 022, 0640},
        {"0664 under the mask 077", whole, 0664, 077, 0664},
        {"one band, 0600 under the mask 000", band, 0600, 0, 0600},
        {"a new file under the mask 022", whole, -1, 022, 0644},
        {"a new file under the mask 027", band, -1, 027, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        std::filesystem::remove(side);
        if (c.nMode >= 0) {
            for (const std::string& f : {path, side}) {
                WriteFile(f, Bytes(10, 7));
                ASSERT_EQ(0, ::chmod(f.c_str(), static_cast<mode_t>(c.nMode)));
                if (bRoot) {
                    ASSERT_EQ(0, ::chown(f.c_str(), 4321, 4322));
                }
            }
        }
        const mode_t mask = ::umask(c.nUmask);
        const int answer = c.run();
        ::umask(mask);
        ASSERT_EQ(1, answer);
        EXPECT_GT(ReadFile(path).size(), 10u);
        for (const std::string& f : {path, side}) {
            struct stat st {};
            if (::stat(f.c_str(), &st) != 0)
                continue;  // no side file of the single band
            SCOPED_TRACE(f);
            EXPECT_EQ(c.nExpected, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
            if (c.nMode >= 0 && bRoot) {
                EXPECT_EQ(4321u, st.st_uid);
                EXPECT_EQ(4322u, st.st_gid);
            } else if (c.nMode < 0) {
                EXPECT_EQ(geteuid(), st.st_uid);
            }
        }
    }
}

// While an export writes the file that is to replace another, the old file
// stays at the name as it was, and the new one (where it has a name in the
// folder) is the process's alone: as each block row is done.
class ModeWhileWriting : public tvtest::ProgressRecorder {
public:
    explicit ModeWhileWriting(std::string path) : m_path(std::move(path))
    {
        struct stat st {};
        if (::stat(m_path.c_str(), &st) == 0)
            m_nOld = st.st_ino;
    }
    void OnPos(int percent) override
    {
        struct stat st {};
        if (::stat(m_path.c_str(), &st) == 0) {
            m_bSeen = true;
            m_bPrivate = m_bPrivate && st.st_ino == m_nOld;
        }
        const std::string folder = m_path.substr(0, m_path.rfind('/'));
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.path().string() == m_path || ::lstat(e.path().c_str(), &st) != 0)
                continue;
            m_bPrivate = m_bPrivate && st.st_uid == ::geteuid() && (st.st_mode & 07077) == 0;
        }
        tvtest::ProgressRecorder::OnPos(percent);
    }
    bool Seen() const { return m_bSeen; }
    bool Private() const { return m_bPrivate; }

private:
    std::string m_path;
    ino_t m_nOld = 0;
    bool m_bSeen = false;
    bool m_bPrivate = true;
};

// A file the exports replace gives no one more afterwards than it did: not
// another user's file planted in a sticky folder anyone may write, no
// set-ID bit, its access control list carried over; and while the export
// writes, the file is the process's alone.
TEST_F(QitFile, AReplacedFileGivesNoOneMoreThanItDid)
{
    CDatasetRaster* p = Rgb("Granted", 32, 32, 16, CElemDataEnc::encZip);
    for (const bool bBand : {false, true}) {
        SCOPED_TRACE(bBand ? "one band" : "the whole image");
        tvtest::ExpectReplacedFilesGiveNoOneMore(
            [](const std::string& path) { WriteFile(path, Bytes(10, 7)); },
            [&](const std::string& path) {
                ModeWhileWriting watch(path);
                const int answer = bBand ? p->ExportSingleBandToQIT(path.c_str(), 1, 1) : p->ExportQIT(path.c_str(), 1);
                EXPECT_TRUE(watch.Seen());
                EXPECT_TRUE(watch.Private()) << "the old file changed, or the new one was given away, before it was "
                                                "written";
                return answer;
            });
    }
}

// Another process pointing a folder link of the export's name at its
// folder (as progress is first shown, the file made) until the export fails.
class PointLinkAtFirstPosition : public tvtest::ProgressRecorder {
public:
    PointLinkAtFirstPosition(const std::string& link, const std::string& folder) : m_link(link), m_folder(folder) {}
    void OnPos(int percent) override
    {
        if (!m_bDone)
            m_bDone = tvtest::PointLinkAt(m_link, m_folder);
        ProgressRecorder::OnPos(percent);
    }

private:
    std::string m_link, m_folder;
    bool m_bDone = false;
};

// A failed export whose name runs through a folder link that another
// process points at a folder holding a file of the same name, once the
// export made its file: the export removes the file it made, in the folder
// it made it in, and the other file stays.
TEST_F(QitFile, AFailedExportRemovesOnlyTheFileItMade)
{
    CDatasetRaster* p = Rgb("Swapped", 64, 64, 16, CElemDataEnc::encZip);
    const std::string empty = Path("empty"), other = Path("other"), link = Path("link");
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(other);
    const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    struct Case {
        const char* what;
        std::function<int(const std::string&)> run;
        int cancelAfter;
    };
    const Case cases[] = {
        {"export, cancelled", [&](const std::string& n) { return p->ExportQIT(n.c_str(), 1); }, 1},
        {"single band, a block that cannot be fetched",
         [&](const std::string& n) {
             tv::sqlite::SourceInternals::FailOperation(*Src(), "LoadBlock", 1, 4);
             return p->ExportSingleBandToQIT(n.c_str(), 0, 1);
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(other + "/x.qit", theirs);
        ASSERT_TRUE(tvtest::PointLinkAt(link, empty));
        {
            PointLinkAtFirstPosition progress(link, other);
            progress.CancelAfterPositions(c.cancelAfter);
            EXPECT_EQ(0, c.run(link + "/x.qit"));
        }
        tvtest::ClearFailures(*Src());
        EXPECT_EQ(theirs, ReadFile(other + "/x.qit"));
        EXPECT_TRUE(std::filesystem::is_empty(empty));
    }
}

TEST_F(QitFile, ProgressOfExportAndImport)
{
    CDatasetRaster* p = Rgb("Prog", 64, 64, 16, CElemDataEnc::encZip);
    const std::string path = Path("prog.qit");
    {
        tvtest::ProgressRecorder progress;
        ASSERT_EQ(1, p->ExportQIT(path.c_str(), 1));
        EXPECT_EQ((std::vector<int>{0, 0, 25, 50, 75}), progress.Positions());
        ASSERT_FALSE(progress.Messages().empty());
        EXPECT_EQ(tvtest::Gbk(u8"正在处理 (3/4)..."), progress.Messages().back());
    }
    {
        tvtest::ProgressRecorder progress;
        ASSERT_EQ(1, p->ExportSingleBandToQIT(path.c_str(), 2, 1));
        ASSERT_FALSE(progress.Messages().empty());
        EXPECT_EQ(tvtest::Gbk(u8"已处理了((3/4))影像块"), progress.Messages().back());
    }
    {
        tvtest::ProgressRecorder progress;
        ASSERT_EQ(1, Src()->ImportQIT(path.c_str(), "ProgBack", "", 1, 0));
        EXPECT_EQ(tvtest::Gbk(u8"正在准备..."), progress.Messages().at(0));
    }
}

// A damage to a good file, and a name for it.
struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
};

TEST_F(QitFile, DamagedFilesAreRefusedWithoutADataset)
{
    CDatasetRaster* p = Rgb("Good", 48, 40, 16, CElemDataEnc::encZip);
    ASSERT_TRUE(p->BuildPyramid(1, 0));
    const std::string good = Path("good.qit");
    ASSERT_EQ(1, p->ExportQIT(good.c_str(), 0));
    const Bytes f = ReadFile(good);
    const size_t level0 = 256, desc = level0 + kLevelRecordBytes;
    const size_t first = desc + kDescriptorBytes;  // the first block record
    const size_t level1 = static_cast<size_t>(At64(f, 136));
    const Bytes index = Index(f, level0);

    // The index of level 0 replaced by another one (zipped anew in place
    // of the old one at the end of the file).
    auto withIndex = [&](Bytes& b, const std::function<void(Bytes&)>& edit) {
        Bytes ix = index;
        edit(ix);
        Bytes z(CTvZip::ZipBound(static_cast<unsigned long>(ix.size())));
        unsigned long zlen = static_cast<unsigned long>(z.size());
        ASSERT_TRUE(CTvZip::Zip(ix.data(), static_cast<unsigned long>(ix.size()), z.data(), zlen, 8));
        Set64(b, desc + 8, static_cast<int64_t>(b.size()));
        Set32(b, desc, static_cast<int32_t>(zlen));
        Set32(b, desc + 4, static_cast<int32_t>(ix.size()));
        b.insert(b.end(), z.begin(), z.begin() + zlen);
    };

    const std::vector<Damage> damages = {
        {"magic", [](Bytes& b) { b[2] = 'X'; }},
        {"version 999", [](Bytes& b) { Set32(b, hVersion, 999); }},
        {"version 1002", [](Bytes& b) { Set32(b, hVersion, 1002); }},
        {"encoding 9", [](Bytes& b) { Set32(b, hEncoding, 9); }},
        {"encoding -1", [](Bytes& b) { Set32(b, hEncoding, -1); }},
        {"format 32", [](Bytes& b) { Set32(b, hFormat, 32); }},
        {"format 8 for 24-bit blocks", [](Bytes& b) { Set32(b, hFormat, 8); }},
        {"block size 0", [](Bytes& b) { Set32(b, hBlockSize, 0); }},
        {"block size 32", [](Bytes& b) { Set32(b, hBlockSize, 32); }},
        {"block bytes", [](Bytes& b) { Set32(b, hBlockBytes, 16 * 16 * 3 - 1); }},
        {"no levels", [](Bytes& b) { Set32(b, hLevels, 0); }},
        {"17 levels", [](Bytes& b) { Set32(b, hLevels, 17); }},
        {"3 levels", [](Bytes& b) { Set32(b, hLevels, 3); }},
        {"header size", [](Bytes& b) { Set32(b, hHeaderSize, 0); }},
        {"width 0", [](Bytes& b) { Set32(b, hWidth, 0); }},
        {"width -48", [](Bytes& b) { Set32(b, hWidth, -48); }},
        {"width 49", [](Bytes& b) { Set32(b, hWidth, 49); }},
        {"huge size", [](Bytes& b) { Set32(b, hWidth, INT32_MAX); Set32(b, hHeight, INT32_MAX); }},
        {"height 39", [](Bytes& b) { Set32(b, hHeight, 39); }},
        {"palette for 24 bits", [](Bytes& b) { Set32(b, hPaletteBytes, 64); }},
        {"palette -4", [](Bytes& b) { Set32(b, hPaletteBytes, -4); }},
        {"not a number", [](Bytes& b) { Set64(b, hTop, 0x7FF8000000000001LL); }},
        {"level 0 at 0", [](Bytes& b) { Set64(b, 128, 0); }},
        {"level 0 beyond the end", [&](Bytes& b) { Set64(b, 128, static_cast<int64_t>(b.size())); }},
        {"level 0 negative", [](Bytes& b) { Set64(b, 128, -256); }},
        {"level 1 beyond the end", [&](Bytes& b) { Set64(b, 136, INT64_MAX - 8); }},
        {"level width", [](Bytes& b) { Set32(b, 256 + lWidth, 47); }},
        {"level column blocks", [](Bytes& b) { Set32(b, 256 + lColBlocks, 4); }},
        {"level row blocks", [](Bytes& b) { Set32(b, 256 + lRowBlocks, 2); }},
        {"pyramid wider than the image", [&](Bytes& b) { Set32(b, level1 + lWidth, 96); }},
        {"index length", [&](Bytes& b) { Set32(b, desc + 4, 11 * 16); }},
        {"index length huge", [&](Bytes& b) { Set32(b, desc + 4, INT32_MAX); }},
        {"zipped index length", [&](Bytes& b) { Set32(b, desc, At32(b, desc) - 1); }},
        {"zipped index length 0", [&](Bytes& b) { Set32(b, desc, 0); }},
        {"index offset", [&](Bytes& b) { Set64(b, desc + 8, At64(b, desc + 8) + 1); }},
        {"index beyond the end", [&](Bytes& b) { Set64(b, desc + 8, static_cast<int64_t>(b.size()) - 2); }},
        {"index byte", [&](Bytes& b) { b[static_cast<size_t>(At64(b, desc + 8)) + 5] ^= 0x20; }},
        {"entry row", [&](Bytes& b) { withIndex(b, [](Bytes& ix) { Set32(ix, 0, 3); }); }},
        {"entry row -1", [&](Bytes& b) { withIndex(b, [](Bytes& ix) { Set32(ix, 16, -1); }); }},
        {"entry column", [&](Bytes& b) { withIndex(b, [](Bytes& ix) { Set32(ix, 4, 3); }); }},
        {"entry twice", [&](Bytes& b) { withIndex(b, [](Bytes& ix) { Set32(ix, 20, 0); }); }},
        {"entry offset beyond the end",
         [&](Bytes& b) { withIndex(b, [&](Bytes& ix) { Set64(ix, 8, static_cast<int64_t>(b.size())); }); }},
        {"entry offset into the header", [&](Bytes& b) { withIndex(b, [](Bytes& ix) { Set64(ix, 8, 20); }); }},
        {"entry offset off by one",
         [&](Bytes& b) { withIndex(b, [](Bytes& ix) { Set64(ix, 24, At64(ix, 24) + 1); }); }},
        {"record length 0", [&](Bytes& b) { Set32(b, first, 0); }},
        {"record length -5", [&](Bytes& b) { Set32(b, first, -5); }},
        {"record length beyond the end", [&](Bytes& b) { Set32(b, first, static_cast<int32_t>(b.size())); }},
        {"record length beyond the codec's worst case", [&](Bytes& b) { Set32(b, first, 1 << 20); }},
        {"record byte", [&](Bytes& b) { b[first + 40] ^= 0x01; }},
        {"record of level 1", [&](Bytes& b) { Set32(b, level1 + kLevelRecordBytes + kDescriptorBytes, 1 << 20); }},
    };
    for (const Damage& d : damages) {
        Bytes b = f;
        d.apply(b);
        const std::string path = Path("bad.qit");
        WriteFile(path, b);
        EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "Bad", "", 0, 0)) << d.what;
        EXPECT_EQ(nullptr, Src()->GetDataset("Bad")) << d.what;
    }

    // Every shorter file.
    for (size_t n = 0; n < f.size(); n += (n < 400 ? 1 : 97)) {
        const std::string path = Path("short.qit");
        WriteFile(path, Bytes(f.begin(), f.begin() + static_cast<long>(n)));
        ASSERT_EQ(0, Src()->ImportQIT(path.c_str(), "Short", "", 0, 0)) << n;
        ASSERT_EQ(nullptr, Src()->GetDataset("Short")) << n;
    }
    EXPECT_EQ(0, Src()->ImportQIT(Path("missing.qit").c_str(), "Missing", "", 0, 0));
    EXPECT_EQ(0, Src()->ImportQIT(dir.c_str(), "Folder", "", 0, 0));
    ASSERT_EQ(1, Src()->ImportQIT(good.c_str(), "StillGood", "", 0, 0));
}

TEST_F(QitFile, UnencodedRecordsMustHoldAWholeBlock)
{
    CDatasetRaster* p = Rgb("Whole", 16, 16, 16, CElemDataEnc::encNone);
    const std::string path = Path("whole.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    Bytes f = ReadFile(path);
    const size_t first = 256 + kLevelRecordBytes + kDescriptorBytes;
    ASSERT_EQ(16 * 16 * 3, At32(f, first));
    Set32(f, first, 16 * 16 * 3 - 10);
    WriteFile(path, f);
    EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "Part", "", 0, 0));
    EXPECT_EQ(nullptr, Src()->GetDataset("Part"));
}

TEST_F(QitFile, ADatasetThatCannotBeMadeOrFilledIsNotLeft)
{
    CDatasetRaster* p = Rgb("Src", 32, 32, 16, CElemDataEnc::encZip);
    const std::string path = Path("src.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    // The name is taken.
    EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "Src", "", 0, 0));
    tvtest::FailOperation(*Src(), "CreateDatasetRaster", 1);
    EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "Made", "", 0, 0));
    EXPECT_EQ(nullptr, Src()->GetDataset("Made"));
    // A block of the new dataset that cannot be fetched.
    tvtest::FailOperation(*Src(), "LoadBlock", 1);
    EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "Filled", "", 0, 0));
    tvtest::ClearFailures(*Src());
    EXPECT_EQ(nullptr, Src()->GetDataset("Filled"));
}

TEST_F(QitFile, BlocksTheEngineCannotStoreFailTheImport)
{
    CDatasetRaster* p = Rgb("Src", 32, 32, 16, CElemDataEnc::encZip);
    const std::string path = Path("src.qit");
    ASSERT_EQ(1, p->ExportQIT(path.c_str(), 0));
    tvtest::ErrorCapture errors;
    tvtest::FailOperation(*Src(), "SaveBlock", 1);
    EXPECT_EQ(0, Src()->ImportQIT(path.c_str(), "Lost", "", 0, 0));
    tvtest::ClearFailures(*Src());
    EXPECT_TRUE(errors.Has(13262));
    EXPECT_EQ(nullptr, Src()->GetDataset("Lost"));
}

// As root, in a sticky folder that others may write (as /tmp), another
// user's link in front of the export's name (to a folder of theirs) or at
// its side file's name (to a file of theirs) is not followed, as the system
// follows none with fs.protected_symlinks set: the export answers 0, writes
// nothing, says why, and their files stay byte for byte with their owner
// and mode. The process's own link there is followed.
TEST_F(QitFile, ALinkInASharedFolderIsFollowedOnlyWhereTheSystemWould)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's links";
    CDatasetRaster* p = Rgb("Shared", 32, 32, 16, CElemDataEnc::encZip);
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    const std::string shared = Path("shared"), theirs = Path("theirs");
    const Bytes bytes = {'t', 'h', 'e', 'i', 'r', 's'};
    struct Case {
        const char* what;
        const char* pszLink;  // in the shared folder
        std::string target;
        uid_t nLinkOwner;
        const char* pszExport;  // in the shared folder
        bool bFollowed;
    };
    const Case cases[] = {
        {"another user's link to their folder", "d", theirs, 4321, "d/x.qit", false},
        {"another user's link at the side file's name", "x.Xml", theirs + "/x.Xml", 4321, "x.qit", false},
        {"the process's own link to that folder", "d", theirs, 0, "d/x.qit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tvtest::MakeSharedFolders(shared, 0, theirs, 4321));
        for (const char* name : {"/x.qit", "/x.Xml"}) {
            WriteFile(theirs + name, bytes);
            ASSERT_EQ(0, ::chown((theirs + name).c_str(), 4321, 4321));
            ASSERT_EQ(0, ::chmod((theirs + name).c_str(), 0666));
        }
        const std::string link = shared + "/" + c.pszLink;
        ASSERT_EQ(0, ::symlink(c.target.c_str(), link.c_str()));
        ASSERT_EQ(0, ::lchown(link.c_str(), c.nLinkOwner, c.nLinkOwner));

        tvtest::LogCapture log;
        EXPECT_EQ(c.bFollowed ? 1 : 0, p->ExportQIT((shared + "/" + c.pszExport).c_str(), 0));
        if (!c.bFollowed) {
            EXPECT_NE(std::string::npos, log.Texts(31337).find("a symbolic link of another user")) << log.Texts();
        }
        for (const char* name : {"/x.qit", "/x.Xml"}) {
            SCOPED_TRACE(name);
            struct stat st;
            ASSERT_EQ(0, ::stat((theirs + name).c_str(), &st));
            EXPECT_EQ(4321u, st.st_uid);
            EXPECT_EQ(0666u, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
            if (c.bFollowed) {
                EXPECT_GT(st.st_size, 10);
            } else {
                EXPECT_EQ(bytes, ReadFile(theirs + name));
            }
        }
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(shared)) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(1u, entries) << "the export wrote into the shared folder";
    }
}

// A FIFO at the side file's name is refused at once, before anything is
// written (a plain open for writing would wait on it for ever), and stays.
// (In a child with a data source of its own, so that a wait ends.)
TEST_F(QitFile, ASideFileThatIsNoRegularFileIsRefusedAtOnce)
{
    ASSERT_EQ(0, ::mkfifo(Path("fifo.Xml").c_str(), 0644));
    EXPECT_TRUE(tvtest::InChild(60, [&]() {
        tvtest::TestEngine own(CTvDataSourceStorage::ekQDB, false);
        CDatasetRaster* q = MakeRaster(own.Source(), "Fifo", CElemDatasetInfo::Image, ipf24Bit, 16, 16, 16,
                                       CElemDataEnc::encZip);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(0, q->ExportQIT(Path("fifo.qit").c_str(), 0));
    }));
    struct stat st;
    ASSERT_EQ(0, ::lstat(Path("fifo.Xml").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(Path("fifo.qit")));
}

// Another process holds a write lease on the old side file and answers every
// request of the system at once, giving the lease up and taking a new one
// right after: the export is not starved, and within moments both files are
// the new ones. (In a child with a data source of its own, so that a wait
// ends.)
TEST_F(QitFile, AHolderThatTakesANewLeaseAtOnceOnTheSideFileDoesNotStarveTheExport)
{
    const std::string path = Path("leased.qit"), side = Path("leased.Xml");
    const Bytes old(10, 7), oldSide = {'<', 'o', '/', '>'};
    WriteFile(path, old);
    WriteFile(side, oldSide);
    tvtest::LeaseHolder holder;
    if (!holder.Start(side, tvtest::LeaseHolder::Answer::ReleaseAndRelease))
        GTEST_SKIP() << "the system gives no lease on " << side << " (" << holder.Why() << ")";
    EXPECT_TRUE(tvtest::InChild(120, [&]() {
        tvtest::TestEngine own(CTvDataSourceStorage::ekQDB, false);
        CDatasetRaster* q = MakeRaster(own.Source(), "Leased", CElemDatasetInfo::Image, ipf24Bit, 32, 32, 16,
                                       CElemDataEnc::encZip);
        ASSERT_NE(nullptr, q);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(1, q->ExportQIT(path.c_str(), 0));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0)
            << "the export waited out the lease break time";
    }));
    EXPECT_GE(holder.Stop(), 0);
    EXPECT_GT(ReadFile(path).size(), old.size());
    const Bytes now = ReadFile(side);
    EXPECT_NE(std::string::npos, std::string(now.begin(), now.end()).find("TalvorenProjection"));
}

namespace {

// Another program saving the side file in place (the same bytes written over
// it) as the export's progress is first shown: after the export looked at
// it, before the export puts its own in place.
class SaveSideMeanwhile : public tvtest::ProgressRecorder {
public:
    explicit SaveSideMeanwhile(std::string side) : m_side(std::move(side)) {}
    void OnPos(int percent) override
    {
        if (!m_bDone) {
            m_bDone = true;
            const Bytes bytes = ReadFile(m_side);
            ::usleep(20000);  // a modification time of its own
            WriteFile(m_side, bytes);
        }
        tvtest::ProgressRecorder::OnPos(percent);
    }

private:
    std::string m_side;
    bool m_bDone = false;
};

}  // namespace

// An export whose side file cannot be put in place (another program saved it
// after the export looked at it) answers 0, posts and logs why (31337), and
// leaves the old pair as it was: never a new file beside the old side file.
TEST_F(QitFile, AnExportThatFailsAtItsSideFileLeavesTheOldPair)
{
    CDatasetRaster* p = Rgb("SideFails", 64, 64, 16, CElemDataEnc::encZip);
    const std::string path = Path("pair.qit"), side = Path("pair.Xml");
    const Bytes old(10, 7), oldSide = {'<', 'o', '/', '>'};
    WriteFile(path, old);
    WriteFile(side, oldSide);
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    {
        SaveSideMeanwhile other(side);
        EXPECT_EQ(0, p->ExportQIT(path.c_str(), 1));
    }
    EXPECT_EQ(old, ReadFile(path)) << "a new file beside the old side file";
    EXPECT_EQ(oldSide, ReadFile(side));
    EXPECT_TRUE(errors.Has(31337));
    EXPECT_NE(std::string::npos, log.Texts(31337).find("pair.Xml: another program put a file at the name"))
        << log.Texts();
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(2u, entries) << "the export left a file of its own";
}

// As root, at the side file's name in a sticky folder that others may write
// (as /tmp): another user's link to nothing, or to a file of root's, is not
// followed (the export answers 0 and nothing behind the link changes or is
// made), and a regular file that user planted there is replaced by root's
// own, never written in place: the planted file keeps its bytes, and the
// side file root wrote is root's, and no one else may write it.
TEST_F(QitFile, SideFileNamesInASharedFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's files";
    CDatasetRaster* p = Rgb("Planted", 32, 32, 16, CElemDataEnc::encZip);
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    const std::string shared = Path("shared"), theirs = Path("theirs"), roots = Path("root.Xml");
    const uid_t kThem = 4321;
    const Bytes bytes = {'t', 'h', 'e', 'i', 'r', 's'}, rootBytes = {'r', 'o', 'o', 't'};
    struct Case {
        const char* what;
        std::string linkTo;  // the link planted at x.Xml ("": a regular file)
        bool bWritten;
    };
    const Case cases[] = {
        {"another user's link to nothing", theirs + "/none.Xml", false},
        {"another user's link to root's file", roots, false},
        {"a regular file of another user", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tvtest::MakeSharedFolders(shared, 0, theirs, kThem));
        WriteFile(roots, rootBytes);
        const std::string at = shared + "/x.Xml";
        int planted = -1;
        if (c.linkTo.empty()) {
            WriteFile(at, bytes);
            ASSERT_EQ(0, ::chown(at.c_str(), kThem, kThem));
            ASSERT_EQ(0, ::chmod(at.c_str(), 0666));
            planted = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(planted, 0);
        } else {
            ASSERT_EQ(0, ::symlink(c.linkTo.c_str(), at.c_str()));
            ASSERT_EQ(0, ::lchown(at.c_str(), kThem, kThem));
        }
        tvtest::LogCapture log;
        EXPECT_EQ(c.bWritten ? 1 : 0, p->ExportQIT((shared + "/x.qit").c_str(), 0));
        EXPECT_EQ(rootBytes, ReadFile(roots));
        EXPECT_FALSE(std::filesystem::exists(theirs + "/none.Xml"));
        struct stat st;
        ASSERT_EQ(0, ::lstat(at.c_str(), &st));
        if (c.bWritten) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(0u, st.st_uid);
            EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH)) << std::oct << st.st_mode;
            // The planted file, as its owner holds it: their bytes.
            char buf[16] = {};
            EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::pread(planted, buf, sizeof buf, 0));
            EXPECT_EQ(Bytes(buf, buf + bytes.size()), bytes);
            struct stat old;
            ASSERT_EQ(0, ::fstat(planted, &old));
            EXPECT_NE(old.st_ino, st.st_ino);
            EXPECT_EQ(0u, old.st_nlink) << "the planted file still has a name";
            ::close(planted);
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
            EXPECT_FALSE(std::filesystem::exists(shared + "/x.qit"));
            EXPECT_NE(std::string::npos, log.Texts(31337).find("a symbolic link of another user")) << log.Texts();
        }
        std::filesystem::remove(roots);
    }
}

}  // namespace
