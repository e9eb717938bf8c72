// Blocks stored through the reference engine in every encoding, the palette
// and the encoding switch, and blocks that cannot be decoded.
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using tvtest::EngineRaster;
using tvtest::MakeRaster;

// A smooth pattern with a little texture: what natural blocks look like.
double Pattern(ImgPixelFormat f, long x, long y)
{
    // Each case yields values that its format can hold exactly, so a lossless round trip can be
    // compared for equality. Over the 20 × 19 cells of the round-trip test the 8-bit case stays at
    // or below 19 * 5 + 18 * 3 + 2 = 151, and the 16-bit case runs from -12600 to 5700. A new
    // formula or a larger raster has to keep within such ranges.
    switch (f) {
    case ipf1Bit: return (x / 3 + y) % 2;
    case ipf4Bit: return (x + 2 * y) % 16;
    case ipf8Bit: return (x * 5 + y * 3 + (x * y) % 3) % 256;
    case ipf16Bit: return x * 300 - y * 700;
    case ipf24Bit: return static_cast<double>(RGB((x * 6) & 0xFF, (y * 9) & 0xFF, (x * 3 + y * 2) & 0xFF));
    case ipf32Bit:
    case ipfLong: return x * 100000 - y * 3;
    // Above 1e12 the values no longer fit in 32 bits but are still whole numbers that a double
    // holds exactly, so a cut to 32 bits would show.
    case ipf64Bit: return (x + 1) * 1e12 + y;
    case ipfFloat: return x * 0.25 - y * 1.5;
    // Thirds and steps of 1e-7 need full double precision; a detour through float would change
    // them.
    default: return x / 3.0 + y * 1e-7 - 7.125;
    }
}

// Tells which pairs of encoding and format are compared with a tolerance; the others must return
// exact values. encMiniJpeg counts as lossy for 24 bits only, so 8-bit cells under it have to come
// back unchanged.
bool Lossy(int enc, ImgPixelFormat f)
{
    return (enc == CElemDataEnc::encMiniJpeg && f == ipf24Bit) ||
           (enc == CElemDataEnc::encJpeg && (f == ipf24Bit || f == ipf8Bit));
}

// Writes 2 × 7 × 10 = 140 rasters, one for each mix of zipped flag, encoding and format. The
// blocks are released between writing and reading, so that the values come from the stored data
// and not from memory.
TEST(RasterStore, EveryEncodingAndFormatRoundTripsThroughTheEngine)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const int encodings[] = {0, 7, 8, 9, 10, 11, 12};
    const ImgPixelFormat formats[] = {ipf1Bit, ipf4Bit, ipf8Bit, ipf16Bit, ipf24Bit, ipf32Bit,
                                      ipf64Bit, ipfLong, ipfFloat, ipfDouble};
    int n = 0;
    for (int zipped = 0; zipped < 2; ++zipped)
        for (int enc : encodings)
            for (ImgPixelFormat f : formats) {
                CString name;
                name.Format("R%d", n++);
                // 20 × 19 cells in blocks of 16: full and partial blocks.
                CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Image, f, 20, 19, 16,
                                               static_cast<CElemDataEnc::encType>(enc));
                ASSERT_NE(nullptr, p);
                p->SetZippedFlag(zipped);
                for (long y = 0; y < 19; ++y)
                    for (long x = 0; x < 20; ++x)
                        p->SetValue(x, y, Pattern(f, x, y));
                p->ReleaseAllBlock();
                // 20 columns and 19 rows need two blocks of 16 each way, hence 2 × 2 = 4. The
                // right-hand blocks use 4 columns and the lower ones 3 rows.
                EXPECT_EQ(4, p->GetObjectCount());
                const std::string what = std::string(name) + " enc " + std::to_string(enc) + " format " +
                                         std::to_string(f) + " zipped " + std::to_string(zipped);
                // Both stay 0 for lossless pairs, which are checked cell by cell instead, so the
                // two limits after the loops only constrain the JPEG pairs.
                double total = 0, worst = 0;
                for (long y = 0; y < 19; ++y)
                    for (long x = 0; x < 20; ++x) {
                        const double got = p->GetValue(x, y), want = Pattern(f, x, y);
                        if (!Lossy(enc, f)) {
                            ASSERT_EQ(want, got) << what << " at " << x << "," << y;
                        } else if (f == ipf24Bit) {
                            // The value is a packed colour and has to be split before comparing:
                            // an error of one level in the highest channel would otherwise count
                            // as 65536.
                            const unsigned long a = static_cast<unsigned long>(got), b = static_cast<unsigned long>(want);
                            for (int shift : {0, 8, 16}) {
                                const double d = std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                                          static_cast<int>((b >> shift) & 0xFF));
                                // A cell adds the mean error of its three channels, which lets one
                                // limit serve 24-bit and 8-bit rasters alike. The worst error is
                                // kept per channel, undivided.
                                total += d / 3;
                                worst = std::max(worst, d);
                            }
                        } else {
                            total += std::fabs(got - want);
                            worst = std::max(worst, std::fabs(got - want));
                        }
                    }
                // JPEG: a mean error of at most 6 levels, none above 48.
                EXPECT_LE(total / (20 * 19), 6.0) << what;
                EXPECT_LE(worst, 48.0) << what;
                p->ReleaseAllBlock();
            }
}

// Reads the table by SQL because GetValue would only show decoded cells, not the bytes that are
// kept. A 64 × 64 raster in blocks of 64 is a single block, so the first row is the whole image.
TEST(RasterStore, JpegBlocksAreStoredWithoutTheirHeader)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "J", CElemDatasetInfo::Image, ipf8Bit, 64, 64, 64,
                                   CElemDataEnc::encJpeg);
    for (long y = 0; y < 64; ++y)
        for (long x = 0; x < 64; ++x)
            p->SetValue(x, y, (x + y) * 2);
    p->ReleaseAllBlock();
    CString sql;
    sql.Format("SELECT Data FROM TvRasterBlocks WHERE DatasetID = %ld", p->GetID());
    tv::sqlite::Statement st(tv::sqlite::SourceInternals::GetDb(*engine.Source()), sql);
    ASSERT_EQ(SQLITE_ROW, st.Step());
    const tv::sqlite::Value v = st.Column(0);
    // Guards the two indexed reads that follow. Their casts matter too: where char is signed, a
    // byte 0xFF would compare as -1.
    ASSERT_GT(v.s.size(), 2u);
    // The stored bytes begin with entropy-coded data, not with a JPEG marker.
    EXPECT_FALSE(static_cast<unsigned char>(v.s[0]) == 0xFF && static_cast<unsigned char>(v.s[1]) == 0xD8);
}

// Cuts the only block of each raster to half its length. GetBlockAt and GetScanLine report the
// failure, while GetPixel and GetValue still return a number, 0 and 0xFFFFFF, so a caller cannot
// tell from these two alone that the block was lost.
TEST(RasterStore, ADamagedBlockFailsTheFetch)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    for (int enc : {CElemDataEnc::encNone, CElemDataEnc::encZip, CElemDataEnc::encPng, CElemDataEnc::encJpeg,
                    CElemDataEnc::encGridDEM}) {
        CString name;
        name.Format("D%d", enc);
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Image, ipf8Bit, 32, 32, 32,
                                       static_cast<CElemDataEnc::encType>(enc));
        for (long y = 0; y < 32; ++y)
            for (long x = 0; x < 32; ++x)
                p->SetValue(x, y, x ^ y);
        // The block has to leave memory before the row is cut, or the fetch could be served from
        // the intact copy.
        p->ReleaseAllBlock();
        CString sql;
        sql.Format("UPDATE TvRasterBlocks SET Data = substr(Data, 1, length(Data) / 2) WHERE DatasetID = %ld",
                   p->GetID());
        ASSERT_TRUE(tv::sqlite::Exec(tv::sqlite::SourceInternals::GetDb(*engine.Source()), sql));
        tvtest::ErrorCapture errors;
        CGeoImgBlock* b = nullptr;
        EXPECT_FALSE(p->GetBlockAt(0, 0, b)) << enc;
        EXPECT_EQ(nullptr, b);
        EXPECT_TRUE(errors.Has(13259)) << enc;
        EXPECT_EQ(0, p->GetPixel(3, 3)) << enc;
        EXPECT_DOUBLE_EQ(16777215.0, p->GetValue(3, 3)) << enc;  // no block: the background
        CImgScanLine line;
        EXPECT_FALSE(p->GetScanLine(3, line, 0)) << enc;
    }
}

// JPEG may shift a cell by a few levels. In the grey ramp, where entry i is grey level i, that
// gives a neighbouring shade; in a colour palette it picks an unrelated colour, so the indexes
// need a lossless encoding.
TEST(RasterStore, AColourPaletteSwitchesJpegToZipOnlyBeforeAnyBlockIsStored)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CArray<PALETTEENTRY, PALETTEENTRY> colour, grey;
    colour.Add(PALETTEENTRY{0, 0, 255, 0});
    colour.Add(PALETTEENTRY{0, 255, 0, 0});
    for (int i = 0; i < 256; ++i)
        grey.Add(PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0});

    CDatasetRaster* fresh = MakeRaster(engine.Source(), "Fresh", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 8,
                                       CElemDataEnc::encJpeg);
    EXPECT_EQ(1, fresh->SetPalette(grey));
    EXPECT_EQ(CElemDataEnc::encJpeg, fresh->GetEncType());
    EXPECT_EQ(1, fresh->SetPalette(colour));
    EXPECT_EQ(CElemDataEnc::encZip, fresh->GetEncType());
    CArray<PALETTEENTRY, PALETTEENTRY> back;
    EXPECT_EQ(1, fresh->GetPalette(back));
    EXPECT_EQ(2, back.GetSize());

    CDatasetRaster* stored = MakeRaster(engine.Source(), "Stored", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 8,
                                        CElemDataEnc::encJpeg);
    EXPECT_EQ(1, stored->SetPalette(grey));
    for (unsigned long y = 0; y < 8; ++y)
        for (unsigned long x = 0; x < 8; ++x)
            stored->SetValue(x, y, 200);
    stored->ReleaseAllBlock();
    // The refusal below depends on a block being stored, so the test stops here if there is none.
    ASSERT_EQ(1, stored->GetObjectCount());
    // A refused palette leaves both the encoding and the 256 grey entries as they were.
    EXPECT_EQ(0, stored->SetPalette(colour));
    EXPECT_EQ(CElemDataEnc::encJpeg, stored->GetEncType());
    EXPECT_EQ(256, stored->GetColorTable()->GetCount());
    // The stored block still decodes as JPEG.
    EXPECT_NEAR(200, stored->GetValue(1, 1), 2);

    // A colour palette given at creation makes a JPEG dataset zip at once.
    CDatasetRaster* made = MakeRaster(engine.Source(), "Made", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 8,
                                      CElemDataEnc::encJpeg, {{0, 0, 255, 0}, {0, 255, 0, 0}});
    EXPECT_EQ(CElemDataEnc::encZip, made->GetEncType());
    EXPECT_EQ(1, made->GetPalette(back));
    EXPECT_EQ(2, back.GetSize());
    // An empty palette empties the table.
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    EXPECT_EQ(1, made->SetPalette(none));
    EXPECT_EQ(0, made->GetPalette(back));
    // The array still held two entries from the call before, so this shows that GetPalette clears
    // its output even when it returns 0.
    EXPECT_EQ(0, back.GetSize());
}

}  // namespace
