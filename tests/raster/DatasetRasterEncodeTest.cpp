// Re-encoding a whole stored raster through the reference engine: the
// rewrite, the refusals, the copy aside, and a block that cannot be fetched
// halfway through (everything comes back as it was).
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvDataSource.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using tvtest::MakeRaster;

// Builds a 40 by 30 raster with a computed pattern, runs Encode on it and checks what is left in
// the store. Filled writes the pattern and ExpectCells recomputes it, so no second copy of the
// cells is kept. The pattern stays within 0 to 199; cell (39, 29) gives 507 + 145 = 652, hence 52.
// PositionHook lets a test act while Encode is still running, either to look for the temporary
// dataset or to make a later fetch fail.
double Cell(long x, long y) { return static_cast<double>((x * 13 + y * 5) % 200); }

CDatasetRaster* Filled(CTvSqliteDataSource* src, const char* name)
{
    CDatasetRaster* p = MakeRaster(src, name, CElemDatasetInfo::Grid, ipfLong, 40, 30, 8);
    if (!p)
        return nullptr;
    for (long y = 0; y < 30; ++y)
        for (long x = 0; x < 40; ++x)
            p->SetValue(x, y, Cell(x, y));
    // Drops the blocks held in memory, so later reads have to fetch them again.
    p->ReleaseAllBlock();
    return p;
}

void ExpectCells(CDatasetRaster* p)
{
    // ASSERT_EQ returns from this helper only; the calling test carries on after a mismatch.
    for (long y = 0; y < 30; ++y)
        for (long x = 0; x < 40; ++x)
            ASSERT_EQ(Cell(x, y), p->GetValue(x, y)) << x << "," << y;
}

// Calls a function at every position a dialog reports.
class PositionHook : public ITvProgressObserver {
public:
    // The hook registers its own address, so it must be declared after the variables its function
    // captures: it is then destroyed, and unregistered, before them.
    explicit PositionHook(std::function<void(int)> f) : m_f(std::move(f)) { TvSetProgressObserver(this); }
    ~PositionHook() override { TvSetProgressObserver(nullptr); }
    void OnPos(int p) override { m_f(p); }

private:
    std::function<void(int)> m_f;
};

TEST(RasterEncode, RewritesEveryBlockUnderTheNewEncoding)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Filled(engine.Source(), "G");
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(p->BuildPyramid(0, 0));
    const int levels = p->GetPyramidDatasets()->GetSize();
    // With no levels the later comparison would pass as 0 against 0 and prove nothing.
    ASSERT_GT(levels, 0);
    ASSERT_EQ(1, p->Encode(CElemDataEnc::encZip, 0));
    EXPECT_EQ(CElemDataEnc::encZip, p->GetEncType());
    EXPECT_EQ(1, engine->GetDatasetCount());  // the copy aside is gone
    EXPECT_TRUE(p->HasFlag(4));
    EXPECT_EQ(levels, p->GetPyramidDatasets()->GetSize());
    p->ReleaseAllBlock();
    ExpectCells(p);

    // Already encoded: nothing to do.
    EXPECT_EQ(0, p->Encode(CElemDataEnc::encPng, 0));
    // A failed run returns 0 as well, so the unchanged encoding is what shows the second request
    // was skipped.
    EXPECT_EQ(CElemDataEnc::encZip, p->GetEncType());
}

TEST(RasterEncode, ALongNameIsCopiedUnderItsFirst26CharactersAndB)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const char* name = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    CDatasetRaster* p = Filled(engine.Source(), name);
    ASSERT_NE(nullptr, p);
    bool seen = false;
    PositionHook hook([&](int) {
        // The copy exists only during the call, so it is looked up at each reported position; 26
        // letters plus "_b" make 28 characters.
        if (engine->GetDataset("abcdefghijklmnopqrstuvwxyz_b"))
            seen = true;
    });
    ASSERT_EQ(1, p->Encode(CElemDataEnc::encZip, 1));
    EXPECT_TRUE(seen);
    EXPECT_EQ(nullptr, engine->GetDataset("abcdefghijklmnopqrstuvwxyz_b"));
}

TEST(RasterEncode, AnUnfetchableBlockRestoresEverything)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Filled(engine.Source(), "G");
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(p->BuildPyramid(0, 0));
    const int levels = p->GetPyramidDatasets()->GetSize();
    // Once the second block row is rewritten, the next fetch fails.
    bool armed = false;
    PositionHook hook([&](int pos) {
        // A report of position 0 is passed over, and the flag keeps the failure from being armed
        // twice.
        if (!armed && pos > 0) {
            armed = true;
            tvtest::FailOperation(*engine.Source(), "LoadBlock", 1);
        }
    });
    EXPECT_EQ(0, p->Encode(CElemDataEnc::encZip, 1));
    // Shows the failure was really set up, so the 0 above is not from a run that stopped before
    // any progress.
    EXPECT_TRUE(armed);
    EXPECT_EQ(CElemDataEnc::encNone, p->GetEncType());
    EXPECT_EQ(1, engine->GetDatasetCount());
    EXPECT_TRUE(p->HasFlag(4));
    EXPECT_EQ(levels, p->GetPyramidDatasets()->GetSize());
    p->ReleaseAllBlock();
    ExpectCells(p);
}

TEST(RasterEncode, AFailedCopyChangesNothing)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Filled(engine.Source(), "G");
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(p->BuildPyramid(0, 0));
    engine.FailOperation("DuplicateDataset", 1);
    EXPECT_EQ(0, p->Encode(CElemDataEnc::encZip, 0));
    EXPECT_EQ(CElemDataEnc::encNone, p->GetEncType());
    EXPECT_TRUE(p->HasFlag(4));
    EXPECT_GT(p->GetPyramidDatasets()->GetSize(), 0);
}

}  // namespace
