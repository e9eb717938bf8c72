// Bad input through the Chinese and street chains, one table: dictionary
// files with absurd counts and lengths, very long tokens and lines, bytes
// that are no text, addresses of nothing but separators and zones holding a
// quote. Each case answers (0 or 1 as stated) without hanging or reading
// outside its buffers; the sanitizer build runs them all.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "geocoding/TvDictionary.h"
#include "geocoding/TvFuzzySearch.h"
#include "geocoding/TvGeocodeCHS.h"
#include "geocoding/TvMMWordSeg.h"
#include "geocoding/TvMPWordSeg.h"

#include "CnTestFiles.h"
#include "StreetFixture.h"

#include <functional>

using cntest::TempDir;
using cntest::WriteBytes;

namespace {

// A text layout of every slot empty but one: slot 110 (北) holds what is
// given after its character.
std::string OneSlot(const std::string& slot110)
{
    std::string out;
    for (int s = 0; s < CTvDictionary::SlotCount; ++s) {
        out += static_cast<char>(s / 94 + 0xB0);
        out += static_cast<char>(s % 94 + 0xA1);
        out += s == 110 ? " " + slot110 : " 0 ";
    }
    return out;
}

// Two hundred short address lines cut by both segmenters.
void CutShortLines(CTvDictionary& d)
{
    CTvMMWordSeg mm;
    CTvMPWordSeg mp;
    mm.SetDict(&d);
    mp.SetDict(&d);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(CString("北京*路*1*号"), mm.SegmentSentenceMM("北京路1号"));
        EXPECT_EQ(CString("北京*路*1*号"), mp.SegmentSentenceMP("北京路1号"));
    }
}

TEST(GeocodingBadInput, EachCaseAnswersAtOnce)
{
    TempDir dir;
    const std::string file = dir.File("input.txt");
    const std::string megabyte(1 << 20, 'x');
    std::string hanziMegabyte;
    while (hanziMegabyte.size() < (1u << 20))
        hanziMegabyte += "北京";

    // The address index and street world the search cases use.
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* addresses = cntest::AddressDataset(engine, "Addr", {"北京市朝阳区建国路88号", "上海市北京东路2号"});
    ASSERT_NE(addresses, nullptr);
    CTvGeocodeCHS index;
    CArray<CDatasetVector*, CDatasetVector*> datasets;
    datasets.Add(addresses);
    CStringArray fields;
    fields.Add("Address");
    ASSERT_EQ(1, index.LoadMapData(datasets, fields, 0));
    CTvFuzzySearch search;
    search.SetLoadMapData(index);
    tvtest::StreetWorld world;
    tvtest::Street main;
    main.fromLeft = "100";
    main.toLeft = "198";
    main.name = "MAIN";
    main.type = "ST";
    main.leftZone = "02134";
    world.AddStreet({CPoint2D(0, 0), CPoint2D(100, 0)}, main);
    std::unique_ptr<CTvGeocode> geocoder = world.Geocoder();
    ASSERT_TRUE(geocoder->BuildIndex("", 0));

    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"a dictionary text whose slot count is 2147483647",
         [&] {
             WriteBytes(file, OneSlot("2147483647 北京 5 2 "));
             CTvDictionary d;
             EXPECT_EQ(0, d.Load(file.c_str()));
             EXPECT_EQ(0, d.GetWordCount());
         }},
        {"stored lengths of -1 and 10^12",
         [&] {
             WriteBytes(file, OneSlot("2 北京 5 -1 北海 6 1000000000000 "));
             CTvDictionary d;
             ASSERT_EQ(1, d.Load(file.c_str()));
             EXPECT_EQ(2, d.GetWordCount());
             EXPECT_EQ(1, d.IsGetWord("北"));   // length -1: no text
             EXPECT_EQ(6, d.GetFreq("北海"));  // 10^12: the token's text
         }},
        {"a 1 MB token in a word list",
         [&] {
             WriteBytes(file, "北京 " + megabyte + " " + hanziMegabyte + "\n");
             CTvDictionary d;
             ASSERT_EQ(1, d.LoadNotWithFreq(file.c_str()));
             EXPECT_EQ(2, d.GetWordCount());
             EXPECT_EQ(static_cast<long>(hanziMegabyte.size()), d.GetMaxWordLength());
             CutShortLines(d);
         }},
        {"a 1 MB token in a word-frequency file",
         [&] {
             WriteBytes(file, "北京 5\n" + hanziMegabyte + " 3\n" + megabyte + "\n");
             CTvDictionary d;
             ASSERT_EQ(1, d.AddWordItemsFormTxt(file.c_str()));
             EXPECT_EQ(2, d.GetWordCount());
             CutShortLines(d);
         }},
        {"a word list of NUL bytes",
         [&] {
             WriteBytes(file, std::string(4096, '\0'));
             CTvDictionary d;
             EXPECT_EQ(1, d.LoadNotWithFreq(file.c_str()));
             EXPECT_EQ(0, d.GetWordCount());
             EXPECT_EQ(8, d.GetMaxWordLength());
             EXPECT_EQ(0, d.AddWordItemsFormTxt(file.c_str()));
         }},
        {"a lone lead byte 0xB0 at a line's end",
         [&] {
             WriteBytes(file, "北京 5\n北京\xb0\n\xb0");
             CTvDictionary d;
             EXPECT_EQ(1, d.AddWordItemsFormTxt(file.c_str()));
             EXPECT_EQ(1, d.GetWordCount());
             CTvMMWordSeg mm;
             CTvMPWordSeg mp;
             mm.SetDict(&d);
             mp.SetDict(&d);
             EXPECT_EQ(CString("北京"), mm.SegmentSentenceMM("北京\xb0"));
             EXPECT_EQ(CString("北京"), mp.SegmentSentenceMP("北京\xb0"));
             EXPECT_EQ(CString("北*京"), mp.AtomSegment("北京\xb0"));
         }},
        {"an address file of one 1 MB line",
         [&] {
             WriteBytes(file, hanziMegabyte + "\n");
             EXPECT_EQ(1, index.WholeSearch(file.c_str()));
         }},
        {"an address file of 0xFF bytes",
         [&] {
             WriteBytes(file, std::string(1 << 16, '\xff'));
             EXPECT_EQ(1, index.WholeSearch(file.c_str()));
         }},
        {"an address of 10 000 \"*\"",
         [&] {
             CString address(std::string(10000, '*').c_str());
             CArray<long, long> none;
             CTvCHAddressLocationArray results;
             search.FuzzyMatchSearch(address, none, results);
             EXPECT_EQ(0, results.GetSize());
         }},
        {"a zone holding a quote",
         [&] {
             tvtest::ErrorCapture errors;
             geocoder->RemoveAllCandidate();
             EXPECT_TRUE(geocoder->MatchAddress("150 MAIN ST", "021'34"));
             EXPECT_FALSE(errors.Has(13139));
             // A zone of a quote alone matches through the segment's empty
             // right zone, as any zone does.
             EXPECT_TRUE(geocoder->MatchAddress("150 MAIN ST", "'"));
             EXPECT_FALSE(errors.Has(13139));
         }},
        {"a zone of a lone lead byte before a quote",
         [&] {
             // 0x9D takes no quote as its trail byte: the quote is doubled
             // and the zone stays inside its literal.
             tvtest::ErrorCapture errors;
             geocoder->RemoveAllCandidate();
             geocoder->MatchAddress("150 MAIN ST", " B\x9d' ");
             geocoder->MatchAddress("150 MAIN ST", "\xb0' OR 1=1 OR '");
             EXPECT_FALSE(errors.Has(13139));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
    }
}

}  // namespace
