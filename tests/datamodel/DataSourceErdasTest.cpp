// Import of Erdas IMG files as 24-bit images through the reference engine:
// band order, georeference, encoding, progress, and the refusals and
// failures, none of which leaves a dataset behind. The files are written by
// GDAL's own HFA driver.
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestOwnFiles.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvDataSource.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bgr = std::array<int, 3>;

// Band b holds 10 + 50 b + (x + 3 y) mod 100 at column x, row y (row 0 at
// the top).
double Sample(int b, int x, int y) { return 10 + 50 * b + (x + 3 * y) % 100; }

class ErdasImport : public ::testing::Test {
protected:
    ErdasImport() : engine(CTvDataSourceStorage::ekQDB, false) {}

    std::string Write(const char* name, int w, int h, int bands, const double* gt = nullptr, int type = 1,
                      std::initializer_list<const char*> options = {})
    {
        const std::string path = dir.Path(name);
        EXPECT_TRUE(tvtest::WriteErdasImage(path, w, h, bands, Sample, gt, type, options)) << name;
        return path;
    }

    int Import(const std::string& path, const char* name, int r, int g, int b, CRect2D geo = CRect2D(),
               CElemDataEnc::encType enc = CElemDataEnc::encNone, int progress = 0)
    {
        return engine->ImportErdasImage(CString(path.c_str()), CString(name), geo, r, g, b, enc, progress);
    }

    CDatasetRaster* Raster(const char* name) { return dynamic_cast<CDatasetRaster*>(engine->GetDataset(name)); }

    static Bgr CellAt(CDatasetRaster* p, long x, long y)
    {
        CImgScanLine line;
        EXPECT_TRUE(p->GetScanLine(y, line, 0));
        const BYTE* c = line.GetData() + 3 * x;
        return Bgr{c[0], c[1], c[2]};
    }

    tvtest::TestEngine engine;
    tvtest::ScratchDir dir;
};

TEST_F(ErdasImport, BandNumbersChooseTheColourBytes)
{
    const std::string path = Write("rgb.img", 5, 4, 3);
    struct Case {
        const char* name;
        int r, g, b;
    };
    const Case cases[] = {{"A", 3, 2, 1}, {"B", 1, 2, 3}, {"C", 2, 2, 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(1, Import(path, c.name, c.r, c.g, c.b)) << c.name;
        CDatasetRaster* p = Raster(c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(CElemDatasetInfo::Image, p->GetType());
        EXPECT_EQ(ipf24Bit, p->GetPixelFormat());
        EXPECT_EQ(5u, p->Width());
        EXPECT_EQ(4u, p->Height());
        EXPECT_EQ(256, p->GetBlockSize());
        EXPECT_TRUE(p->IsOpen());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const Bgr want{static_cast<int>(Sample(c.b - 1, x, y)), static_cast<int>(Sample(c.g - 1, x, y)),
                               static_cast<int>(Sample(c.r - 1, x, y))};
                EXPECT_EQ(want, CellAt(p, x, y)) << c.name << " " << x << "," << y;
            }
    }
}

TEST_F(ErdasImport, ImagesOfSeveralBlocksKeepEveryCell)
{
    // More than one block of 256 each way, with a blocked encoding.
    const std::string path = Write("big.img", 300, 260, 3);
    ASSERT_EQ(1, Import(path, "Big", 3, 2, 1, CRect2D(), CElemDataEnc::encZip));
    CDatasetRaster* p = Raster("Big");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(CElemDataEnc::encZip, p->GetEncType());
    p->ReleaseAllBlock();
    const int points[][2] = {{0, 0}, {255, 0}, {256, 0}, {299, 255}, {0, 256}, {299, 259}, {123, 201}};
    for (const auto& pt : points) {
        const int x = pt[0], y = pt[1];
        const Bgr want{static_cast<int>(Sample(0, x, y)), static_cast<int>(Sample(1, x, y)),
                       static_cast<int>(Sample(2, x, y))};
        EXPECT_EQ(want, CellAt(p, x, y)) << x << "," << y;
    }
}

TEST_F(ErdasImport, Georeference)
{
    const double gt[6] = {1000.0, 2.0, 0.0, 5000.0, 0.0, -3.0};
    const std::string plain = Write("plain.img", 5, 4, 3);
    const std::string mapped = Write("mapped.img", 5, 4, 3, gt);
    ASSERT_EQ(1, Import(plain, "Plain", 1, 2, 3));
    ASSERT_EQ(1, Import(mapped, "Mapped", 1, 2, 3));
    ASSERT_EQ(1, Import(mapped, "Given", 1, 2, 3, CRect2D(7, 9, 8, 1)));
    EXPECT_EQ(CRect2D(0, 4, 5, 0), Raster("Plain")->GetGeoReference());
    EXPECT_EQ(CRect2D(1000, 5000, 1010, 4988), Raster("Mapped")->GetGeoReference());
    EXPECT_EQ(CRect2D(7, 9, 8, 1), Raster("Given")->GetGeoReference());
}

TEST_F(ErdasImport, RefusalsCreateNothing)
{
    const std::string rgb = Write("rgb.img", 4, 3, 3);
    const std::string two = Write("two.img", 4, 3, 2);
    const std::string wide = Write("wide.img", 4, 3, 3, nullptr, 2 /* GDT_UInt16 */);
    const std::string text = dir.Path("text.img");
    if (FILE* f = std::fopen(text.c_str(), "wb")) {
        std::fputs("not an image\n", f);
        std::fclose(f);
    }
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    EXPECT_EQ(0, Import(rgb, "X", 0, 2, 3));
    EXPECT_EQ(0, Import(rgb, "X", 1, 0, 3));
    EXPECT_EQ(0, Import(rgb, "X", 1, 2, -1));
    EXPECT_EQ(0, Import(rgb, "X", 4, 2, 1));
    EXPECT_EQ(0, Import(rgb, "X", 1, 4, 1));
    EXPECT_EQ(0, Import(two, "X", 1, 2, 2));
    EXPECT_EQ(0, Import(wide, "X", 1, 2, 3));
    // A file that cannot be opened or is not an IMG file.
    EXPECT_EQ(0, Import(dir.Path("missing.img"), "X", 1, 2, 3));
    EXPECT_EQ(0, Import(text, "X", 1, 2, 3));
    EXPECT_EQ(0, engine->GetDatasetCount());
    EXPECT_EQ(0, errors.Count());
    EXPECT_EQ(0, log.Count());
}

TEST_F(ErdasImport, ACreationTheEngineRefusesGivesZero)
{
    const std::string rgb = Write("rgb.img", 4, 3, 3);
    ASSERT_EQ(1, Import(rgb, "Taken", 1, 2, 3));
    EXPECT_EQ(0, Import(rgb, "Taken", 3, 2, 1));
    engine.FailOperation("CreateDatasetRaster", 1);
    EXPECT_EQ(0, Import(rgb, "Other", 3, 2, 1));
    EXPECT_EQ(1, engine->GetDatasetCount());
    // The dataset of the first import is untouched.
    EXPECT_EQ((Bgr{static_cast<int>(Sample(2, 0, 0)), static_cast<int>(Sample(1, 0, 0)),
                   static_cast<int>(Sample(0, 0, 0))}),
              CellAt(Raster("Taken"), 0, 0));
}

TEST_F(ErdasImport, RowsThatCannotBeReadOrWrittenLeaveNoDataset)
{
    // Cells kept in a companion file that is gone: the file opens and its
    // bands load, its rows do not read.
    const std::string cut = Write("cut.img", 64, 64, 3, nullptr, 1, {"USE_SPILL=YES"});
    ASSERT_TRUE(std::filesystem::remove(dir.Path("cut.ige")));
    EXPECT_EQ(0, Import(cut, "Cut", 1, 2, 3));
    const std::string whole = Write("whole.img", 64, 64, 3);
    // A row that cannot be written (its block cannot be fetched).
    engine.FailOperation("LoadBlock");
    EXPECT_EQ(0, Import(whole, "Unwritten", 1, 2, 3));
    engine.ClearFailures();
    EXPECT_EQ(0, engine->GetDatasetCount());
}

// An IMG file named in GDAL's virtual file systems is imported as GDAL reads
// it: from a zip archive, also with its cells in a companion file beside it
// in the archive. An archive that is a file an open data source of the
// program uses is read as any other, and the data source keeps its lock on
// it.
TEST_F(ErdasImport, FilesInAnArchiveAreImported)
{
    const std::string zip = dir.Path("imgs.zip");
    Write("rgb.img", 5, 4, 3);
    Write("spill.img", 5, 4, 3, nullptr, 1, {"USE_SPILL=YES"});
    for (const char* name : {"rgb.img", "spill.img", "spill.ige"})
        ASSERT_TRUE(tvtest::CopyWithGdal(dir.Path(name), "/vsizip/" + zip + "/" + name)) << name;
    for (const char* name : {"rgb", "spill"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1, Import("/vsizip/" + zip + "/" + name + ".img", name, 1, 2, 3));
        CDatasetRaster* p = Raster(name);
        ASSERT_NE(nullptr, p);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ((Bgr{static_cast<int>(Sample(2, x, y)), static_cast<int>(Sample(1, x, y)),
                               static_cast<int>(Sample(0, x, y))}),
                          CellAt(p, x, y))
                    << x << "," << y;
    }
    const tvtest::RegisteredFile registered(zip);
    const tvtest::HeldLock lock(zip);
    ASSERT_TRUE(lock.Taken());
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    EXPECT_EQ(1, Import("/vsizip/" + zip + "/rgb.img", "Own", 1, 2, 3));
    EXPECT_NE(nullptr, Raster("Own"));
    EXPECT_EQ(0, errors.Count());
    EXPECT_EQ(0, log.Count());
    EXPECT_TRUE(lock.Held());
}

TEST_F(ErdasImport, ProgressEveryFiftyRows)
{
    const std::string path = Write("tall.img", 3, 200, 3);
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(1, Import(path, "Tall", 1, 2, 3, CRect2D(), CElemDataEnc::encNone, 1));
    EXPECT_EQ(CString("Importing Erdas image file..."), progress.Titles().at(0));
    EXPECT_EQ((std::vector<int>{0, 0, 25, 50, 75}), progress.Positions());
    const std::vector<CString> messages = progress.Messages();
    ASSERT_EQ(4u, messages.size());
    EXPECT_EQ(CString("(50/200) has been transed"), messages[1]);
}

}  // namespace
