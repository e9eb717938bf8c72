// The reference engine's raster datasets: creation, storage, reopening,
// deletion, renaming, transactions and failures.
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using tvtest::EngineRaster;
using tvtest::MakeRaster;

// Gives a path in gtest's temporary directory with no file at it, so that a Create on it starts
// from nothing. The caller removes the file it makes there.
std::string TempPath(const char* name)
{
    // The process id keeps test programs that run at the same time apart.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    // An earlier run that stopped halfway may have left a file under the same process id. Usually
    // there is none, and then remove just fails, so its result is not looked at.
    std::remove(path.c_str());
    return path;
}

// Each row of the table differs from a raster that could be created in one argument only, so a
// reported error can be tied to that argument. The wrong dataset type has its own error, 13274;
// bad names, sizes, formats and encodings share 13154.
TEST(SqliteRaster, CreationChecks)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    CTvSqliteDataSource* src = engine.Source();
    struct Case {
        const char* name;
        CElemDatasetInfo::Type type;
        ImgPixelFormat format;
        long width, height, block;
        int enc;
        UINT error;
    };
    // Has to exist before the table runs, because the second row fails through this name alone. It
    // is also the one dataset counted after the loop.
    MakeRaster(src, "Taken", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4);
    const Case cases[] = {
        {"Points", CElemDatasetInfo::Point, ipf8Bit, 4, 4, 4, 0, 13274},
        {"Taken", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4, 0, 13154},
        {"1st", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4, 0, 13154},
        {"Wide", CElemDatasetInfo::Image, ipf8Bit, 0, 4, 4, 0, 13154},
        {"Blocky", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 0, 0, 13154},
        {"Fmt", CElemDatasetInfo::Image, static_cast<ImgPixelFormat>(2), 4, 4, 4, 0, 13154},
        {"Enc", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4, 5, 13154},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that an error reported for an earlier row cannot satisfy this
        // one's check.
        tvtest::ErrorCapture errors;
        EXPECT_EQ(nullptr, src->CreateDatasetRaster(CString(c.name), c.type, none, c.format, c.width, c.height,
                                                    c.block, 0, static_cast<CElemDataEnc::encType>(c.enc)))
            << c.name;
        EXPECT_TRUE(errors.Has(c.error)) << c.name;
    }
    // Still only "Taken": none of the refused calls left a dataset behind.
    EXPECT_EQ(1, src->GetDatasetCount());
    CDatasetRaster* p = MakeRaster(src, "Fine", CElemDatasetInfo::DEM, ipfDouble, 300, 200, 64, CElemDataEnc::encZip);
    EXPECT_TRUE(p->IsOpen());
    EXPECT_EQ(CElemDatasetInfo::DEM, p->GetType());
    // Blocks are rounded up to cover the edges: 200 / 64 = 3.125 gives 4 rows and 300 / 64 = 4.69
    // gives 5 columns.
    EXPECT_EQ(4, p->GetRowBlocks());
    EXPECT_EQ(5, p->GetColBlocks());
    // The size of a full, unpacked block of 8-byte doubles, 32768 bytes, although the raster is
    // created with encZip.
    EXPECT_EQ(64 * 64 * 8, p->m_imgHeader.GetBlockBytes());
    // With no georeference set the bounds are in pixels, in the order left, top, right, bottom,
    // with top above bottom.
    EXPECT_EQ(CRect2D(0, 200, 300, 0), p->GetBounds());
    EXPECT_EQ(src->GetDataset("Fine"), p);
    // The object count of a raster is its number of stored blocks, and creation alone stores none.
    EXPECT_EQ(0, p->GetObjectCount());
}

// The first scope writes and closes; the second uses a data source of its own, so that what it
// reads must come from the file and not from objects left in memory.
TEST(SqliteRaster, EverythingIsThereAfterReopening)
{
    const std::string path = TempPath("raster_store.qdb");
    long id = 0;
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(CString(path.c_str()), 0, CString()));
        CDatasetRaster* p = MakeRaster(&src, "Elev", CElemDatasetInfo::Grid, ipf16Bit, 70, 50, 32,
                                       CElemDataEnc::encGridInt, {{1, 2, 3, 0}});
        id = p->GetID();
        p->SetNoValue(-32768);
        p->SetGeoReference(CRect2D(1000, 2000, 1700, 1500));
        p->m_imgHeader.SetBackColor(0x010203);
        p->SetZippedFlag(1);
        CGeoRegion* clip = tvtest::MakeRect(1100, 1600, 1300, 1900);
        p->SetClipRegion(clip);
        // The test still owns the region after SetClipRegion and frees it at once. The raster must
        // not go on using this pointer, since its clip is stored later and checked after
        // reopening.
        delete clip;
        // The values run from -49 at x = 0, y = 49 to 690 at x = 69, y = 0, so none meets the
        // no-value -32768. The subtraction is unsigned and wraps for x = 0; the cast to short
        // brings the negative value back.
        for (unsigned long y = 0; y < 50; ++y)
            for (unsigned long x = 0; x < 70; ++x)
                p->SetShortValue(x, y, static_cast<short>(x * 10 - y));
        // Comes after the pixels are set, because the level is averaged from them.
        ASSERT_TRUE(p->BuildPyramid(1, 0));
        src.Close();
    }
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(CString(path.c_str()), 0, CString()));
        auto* p = dynamic_cast<CDatasetRaster*>(src.GetDataset("Elev"));
        ASSERT_NE(nullptr, p);
        EXPECT_FALSE(p->IsOpen());
        ASSERT_TRUE(p->Open());
        EXPECT_EQ(id, p->GetID());
        EXPECT_EQ(ipf16Bit, p->GetPixelFormat());
        EXPECT_EQ(70u, p->Width());
        EXPECT_EQ(50u, p->Height());
        EXPECT_EQ(32, p->GetBlockSize());
        EXPECT_EQ(2, p->GetRowBlocks());
        EXPECT_EQ(3, p->GetColBlocks());
        EXPECT_EQ(CElemDataEnc::encGridInt, p->GetEncType());
        EXPECT_TRUE(p->IsZipped());
        EXPECT_EQ(-32768, p->GetNoValue());
        EXPECT_EQ(0x010203u, p->m_imgHeader.GetBackColor());
        EXPECT_EQ(CRect2D(1000, 2000, 1700, 1500), p->GetGeoReference());
        EXPECT_EQ(1, p->GetColorTable()->GetCount());
        // The palette entry {1, 2, 3, 0} read as one word has red in the lowest byte: 0x01 +
        // 0x0200 + 0x030000 = 0x030201.
        EXPECT_EQ(0x030201u, p->GetColorTable()->GetWord(0));
        EXPECT_FALSE(p->m_clipRegion.IsEmpty());
        EXPECT_DOUBLE_EQ(690, p->GetMaxZ());
        EXPECT_DOUBLE_EQ(-49, p->GetMinZ());
        // All 2 x 3 blocks were written. The blocks of the pyramid level are not counted here.
        EXPECT_EQ(6, p->GetObjectCount());
        // The steps are coarse but still reach all six blocks: y goes on to 35, 42 and 49 in the
        // second row, x to 66 and 69 in the third column.
        for (unsigned long y = 0; y < 50; y += 7)
            for (unsigned long x = 0; x < 70; x += 3)
                ASSERT_EQ(static_cast<short>(x * 10 - y), p->GetShortValue(x, y)) << x << "," << y;
        ASSERT_EQ(1, p->GetPyramidDatasets()->GetSize());
        auto* level = dynamic_cast<CDatasetRaster*>(p->GetPyramidDatasets()->GetAt(0));
        EXPECT_EQ(35u, level->Width());
        EXPECT_EQ(25u, level->Height());
        EXPECT_FALSE(level->m_clipRegion.IsEmpty());
        // The mean of the four pixels under it: 0, 10, -1 and 9 add up to 18, and 18 / 4 is cut to
        // 4.
        EXPECT_EQ(static_cast<short>((0 + 10 + 0 + 10 - 0 - 0 - 1 - 1) / 4), level->GetShortValue(0, 0));
        EXPECT_TRUE(p->HasFlag(4));
        src.Close();
    }
    std::remove(path.c_str());
}

// The header's link kind is stored with the level row; a file written
// before the column existed reads 0 and gets the column when written again.
TEST(SqliteRaster, LinkKindIsStoredWithTheHeader)
{
    const std::string path = TempPath("raster_linkkind.qdb");
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(CString(path.c_str()), 0, CString()));
        CDatasetRaster* p = MakeRaster(&src, "Ecw", CElemDatasetInfo::ECW, ipf24Bit, 8, 8, 8);
        p->m_imgHeader.SetLinkKind(18);
        // SetLinkKind changes the header in memory; the flag and SaveInfo carry it to the level
        // row.
        p->SetModifiedFlag(1);
        ASSERT_TRUE(p->SaveInfo());
        // Its link kind is never set, so at the end it shows what an untouched row reads once the
        // column is back.
        MakeRaster(&src, "Old", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 8);
        src.Close();
    }
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(CString(path.c_str()), 0, CString()));
        auto* p = dynamic_cast<CDatasetRaster*>(src.GetDataset("Ecw"));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(18, p->m_imgHeader.GetLinkKind());
        // As a file of an earlier version: no link-kind column.
        sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
        // Done only after 18 has been read, and on the engine's own connection, so that the next
        // open finds the table without the column.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "ALTER TABLE TvRasterLevels DROP COLUMN LinkKind", nullptr, nullptr, nullptr));
        src.Close();
    }
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(CString(path.c_str()), 0, CString()));
        auto* p = dynamic_cast<CDatasetRaster*>(src.GetDataset("Ecw"));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0, p->m_imgHeader.GetLinkKind());
        p->m_imgHeader.SetLinkKind(16);
        p->SetModifiedFlag(1);
        // Has to bring the missing column back before it can store the 16.
        ASSERT_TRUE(p->SaveInfo());
        src.Close();
    }
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(CString(path.c_str()), 0, CString()));
        EXPECT_EQ(16, dynamic_cast<CDatasetRaster*>(src.GetDataset("Ecw"))->m_imgHeader.GetLinkKind());
        EXPECT_EQ(0, dynamic_cast<CDatasetRaster*>(src.GetDataset("Old"))->m_imgHeader.GetLinkKind());
        src.Close();
    }
    std::remove(path.c_str());
}

TEST(SqliteRaster, DeleteAndRename)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CTvSqliteDataSource* src = engine.Source();
    CDatasetRaster* a = MakeRaster(src, "A", CElemDatasetInfo::Image, ipf8Bit, 10, 10, 4);
    MakeRaster(src, "B", CElemDatasetInfo::Image, ipf8Bit, 10, 10, 4);
    // A stored pixel and a pyramid level give the raster block rows and a second level row, so the
    // deletion has more than one header to clear.
    a->SetByteValue(1, 1, 9);
    ASSERT_TRUE(a->BuildPyramid(1, 0));
    {
        tvtest::ErrorCapture errors;
        EXPECT_EQ(0, a->Rename(CString("B")));
        EXPECT_TRUE(errors.Has(13154));
    }
    EXPECT_EQ(1, a->Rename(CString("C")));
    // Renaming keeps the object: the same pointer is found under the new name.
    EXPECT_EQ(a, src->GetDataset("C"));
    EXPECT_EQ(1, src->DeleteDataset(CString("C")));
    EXPECT_EQ(nullptr, src->GetDataset("C"));
    // Counts rows in the tables themselves, since a dataset missing from the list could still have
    // left blocks or levels behind.
    tv::sqlite::Statement st(tv::sqlite::SourceInternals::GetDb(*src),
                             "SELECT (SELECT COUNT(*) FROM TvRasterBlocks) + (SELECT COUNT(*) FROM TvRasterLevels)");
    ASSERT_EQ(100, st.Step());
    EXPECT_EQ(1, st.ColumnInt(0));  // B's level row only
    // The name is free again.
    EXPECT_NE(nullptr, MakeRaster(src, "C", CElemDatasetInfo::Grid, ipfFloat, 2, 2, 2));
}

TEST(SqliteRaster, RollbackForgetsBlocksAndDatasets)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CTvSqliteDataSource* src = engine.Source();
    CDatasetRaster* p = MakeRaster(src, "Keep", CElemDatasetInfo::Grid, ipfLong, 8, 8, 4);
    p->SetLongValue(0, 0, 1);  // cached, written by BeginTrans
    ASSERT_TRUE(src->BeginTrans());
    p->SetLongValue(0, 0, 2);
    p->SetLongValue(7, 7, 3);
    // Sends the changed blocks to the store, so the rollback has rows to undo and not just cached
    // pixels to drop.
    p->ReleaseAllBlock();
    MakeRaster(src, "Temp", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4);
    src->Rollback();
    EXPECT_EQ(nullptr, src->GetDataset("Temp"));
    // Looked up again, because the pointer from before the rollback is not to be relied on.
    p = dynamic_cast<CDatasetRaster*>(src->GetDataset("Keep"));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->GetLongValue(0, 0));
    // Pixel (7, 7) lies in block (1, 1), which was first written inside the transaction. With that
    // block gone the pixel reads as no value.
    EXPECT_EQ(-9999, p->GetLongValue(7, 7));
}

// A raster whose rows another program damaged, so that a rollback cannot
// read it again, is not deleted under a caller that holds it: it stays in
// the data source, closed, and every call on it fails.
TEST(SqliteRaster, RollbackKeepsARasterThatCannotBeReadAgain)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CTvSqliteDataSource* src = engine.Source();
    CDatasetRaster* p = MakeRaster(src, "Keep", CElemDatasetInfo::Grid, ipfLong, 8, 8, 4);
    p->SetLongValue(0, 0, 1);
    p->ReleaseAllBlock();
    src->SaveInfo();  // nothing left for BeginTrans to write over the damage
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(*src);
    // Changes the row behind the raster's back: the object still has its good header in memory,
    // and the damage shows only when the rollback reads the row again.
    const std::string damage =
        "UPDATE TvRasterLevels SET PixelFormat = 12345 WHERE DatasetID = " + std::to_string(p->GetID());
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, damage.c_str(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(src->BeginTrans());
    MakeRaster(src, "Temp", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4);
    src->Rollback();
    EXPECT_EQ(nullptr, src->GetDataset("Temp"));
    ASSERT_EQ(p, src->GetDataset("Keep"));
    EXPECT_EQ(1, src->GetDatasetCount());
    tvtest::ErrorCapture errors;
    EXPECT_EQ(0, p->IsOpen());
    EXPECT_EQ(0, p->Open());
    EXPECT_EQ(0, p->CanUpdate());
    // These two calls give no result that is checked; they only have to return on a raster that
    // cannot be opened.
    p->SetLongValue(1, 1, 5);
    p->ReleaseAllBlock();
    src->Close();
}

// FailOperation(name, 1) makes the named operation fail once, after which it works again. Each
// scope arms one failure and uses it up.
TEST(SqliteRaster, FailuresOfTheStore)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CTvSqliteDataSource* src = engine.Source();
    CDatasetRaster* p = MakeRaster(src, "Img", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 4);
    {
        tvtest::ErrorCapture errors;
        engine.FailOperation("LoadBlock", 1);
        CGeoImgBlock* b = nullptr;
        EXPECT_FALSE(p->GetBlockAt(0, 0, b));
        EXPECT_TRUE(errors.Has(13259));
        // The same block loads at the second try, so a failed load is not remembered as an empty
        // block.
        EXPECT_TRUE(p->GetBlockAt(0, 0, b));
    }
    {
        tvtest::ErrorCapture errors;
        engine.FailOperation("SaveBlock", 1);
        p->SetByteValue(0, 0, 5);
        // The pixel was set in a cached block; the save, and with it the failure, comes when the
        // block is released.
        p->ReleaseAllBlock();
        EXPECT_TRUE(errors.Has(13262));
        EXPECT_EQ(0, p->GetObjectCount());
    }
    {
        tvtest::ErrorCapture errors;
        engine.FailOperation("CreateDatasetRaster", 1);
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        EXPECT_EQ(nullptr, src->CreateDatasetRaster(CString("Fresh"), CElemDatasetInfo::Image, none, ipf8Bit, 4, 4, 4, 0,
                                                    CElemDataEnc::encNone));
        EXPECT_TRUE(errors.Has(13154));
        EXPECT_EQ(nullptr, src->GetDataset("Fresh"));
    }
}

TEST(SqliteRaster, ReadOnlyStoreTakesNoRaster)
{
    const std::string path = TempPath("raster_ro.qdb");
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(CString(path.c_str()), 0, CString()));
        CDatasetRaster* p = MakeRaster(&src, "R", CElemDatasetInfo::Image, ipf8Bit, 4, 4, 4);
        p->SetByteValue(1, 1, 7);
        src.Close();
    }
    {
        CTvSqliteDataSource src;
        // The second argument opens the file read-only. Creating a raster then fails with 13117,
        // not with the 13154 of bad arguments, while stored pixels can still be read.
        ASSERT_TRUE(src.Open(CString(path.c_str()), 1, CString()));
        tvtest::ErrorCapture errors;
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        EXPECT_EQ(nullptr, src.CreateDatasetRaster(CString("Fresh"), CElemDatasetInfo::Image, none, ipf8Bit, 4, 4, 4, 0,
                                                   CElemDataEnc::encNone));
        EXPECT_TRUE(errors.Has(13117));
        auto* p = dynamic_cast<CDatasetRaster*>(src.GetDataset("R"));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(7, p->GetByteValue(1, 1));
        src.Close();
    }
    // (A read-only connection leaves the log and shared-memory file.)
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
}

}  // namespace
