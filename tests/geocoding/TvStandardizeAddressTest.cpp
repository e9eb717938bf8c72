#include "StreetFixture.h"

#include "geocoding/TvStandardizeAddress.h"

#include <gtest/gtest.h>

using tvtest::Joined;
using tvtest::StreetWorld;

namespace {

class StandardizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sa.SetDatasetCLS(world.cls);
        sa.SetCLSWordField("Word");
        sa.SetCLSAbField("Ab");
        sa.SetCLSTypeField("Code");
    }
    std::string Std(const char* address)
    {
        CStringArray out;
        EXPECT_TRUE(sa.GetNormativeAddress(address, out)) << address;
        return Joined(out);
    }

    StreetWorld world;
    CTvStandardizeAddress sa;
};

struct Case {
    const char* address;
    const char* elements;  // house number|prefix dir|prefix type|name|type|suffix dir
};

TEST_F(StandardizeTest, AssignsWordsToTheSixElements)
{
    const Case cases[] = {
        {"123 N Main Street, Apt 5", "123|N||MAIN|ST|"},
        {"12-34 MAIN ST", "1234|||MAIN|ST|"},
        {"N ST", "|||N|ST|"},
        {"N", "|||N||N"},
        {"100 ST", "100|||ST|ST|"},
        {"42", "42|||||"},
        {"n main st n", "|N||MAIN|ST|N"},
        {"NORTH MAIN AVENUE", "|N||MAIN|AVE|"},
        {"HWY 9 W", "||HWY|9||W"},             // a number after the first word is a name
        {"7 HWY MAIN ST", "7||HWY|MAIN|ST|"},
        {"MAIN ELM ST", "|||MAIN ELM|ST|"},      // the name runs over ordinary words
        {"MAIN ST ELM", "|||MAIN|ST|"},          // ... but not past the street type
        {"MAIN N ELM", "|||MAIN||N"},            // ... nor past a suffix direction
        {"N12W345 MAIN", "12345|||MAIN||"},      // digits of the first word
        {"  5   MAIN    ST  ", "5|||MAIN|ST|"},
        {"5 MAIN ST; FLOOR 2", "5|||MAIN|ST|"},
        {"5 MAIN ST: X", "5|||MAIN|ST|"},
        {"5 MAIN ST # 7", "5|||MAIN|ST|"},
        {"5 MAIN ST & ELM", "5|||MAIN|ST|"},
        {"5 MAIN. ST!", "5|||MAIN|ST|"},
        // Only directions and types: assigned from the last word back.
        {"N N N", "|N||N||N"},
        {"ST ST", "|||ST|ST|"},
        {"ST ST ST", "||ST|ST|ST|"},
        {"N N ST", "|N||N|ST|"},
        {"E W N ST", "|E||N|ST|W"},              // the earlier prefix moves to the suffix
        {"ST N N", "|||N|ST|N"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Std(c.address), c.elements) << c.address;
}

TEST_F(StandardizeTest, TextWithoutWordsGivesAnEmptyResult)
{
    // Double-byte text goes whole, also when its trail bytes look like
    // letters (0x81 0x41, 0x81 0x42).
    for (const char* address : {"!!! ,,", "- - -", "北京市", "\x81\x41\x81\x42", ", MAIN ST"}) {
        CStringArray out;
        out.Add("stale");
        EXPECT_TRUE(sa.GetNormativeAddress(address, out)) << address;
        EXPECT_EQ(out.GetSize(), 0) << address;
    }
    EXPECT_EQ(Std("\x81\x41MAIN ST"), "|||MAIN|ST|");
    EXPECT_EQ(Std("5 北京 MAIN ST"), "5|||MAIN|ST|");
}

TEST_F(StandardizeTest, MissingSettingsFail)
{
    CStringArray out;
    EXPECT_FALSE(sa.GetNormativeAddress("", out));
    CTvStandardizeAddress bare;
    EXPECT_FALSE(bare.GetNormativeAddress("1 MAIN ST", out));
    bare.SetDatasetCLS(world.cls);
    bare.SetCLSWordField("Word");
    bare.SetCLSAbField("Ab");
    EXPECT_FALSE(bare.GetNormativeAddress("1 MAIN ST", out));
    bare.SetCLSTypeField("Code");
    EXPECT_TRUE(bare.GetNormativeAddress("1 MAIN ST", out));
    EXPECT_TRUE(bare.IsValid());
}

TEST_F(StandardizeTest, AddressFormGroupsOfSix)
{
    CDWordArray form;
    for (DWORD k : {5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5})
        form.Add(k);
    sa.SetAddressForm(form);
    EXPECT_EQ(Std("123 N MAIN ST"), "|ST|MAIN||N|123|123|N||MAIN|ST|");

    form.SetSize(8);  // the two leftover entries are ignored
    sa.SetAddressForm(form);
    EXPECT_EQ(Std("123 N MAIN ST"), "|ST|MAIN||N|123");

    // A form without kind 0 drops the house number; an unknown kind stays
    // empty; only the first entry of a kind is filled.
    form.RemoveAll();
    for (DWORD k : {3, 3, 7, 1, 4, 5})
        form.Add(k);
    sa.SetAddressForm(form);
    EXPECT_EQ(sa.GetFieldIndex(0), -1);
    EXPECT_EQ(sa.GetFieldIndex(3), 0);
    EXPECT_EQ(Std("123 N MAIN ST"), "MAIN|||N|ST|");

    CDWordArray back;
    back.Add(99);
    sa.GetAddressForm(back);
    EXPECT_EQ(back.GetSize(), 6);
    form.RemoveAll();
    sa.SetAddressForm(form);
    EXPECT_EQ(sa.GetFieldIndex(0), -1);
    EXPECT_EQ(Std("123 N MAIN ST"), "");
}

TEST_F(StandardizeTest, WithoutTheWordItselfADirectionIsPartOfTheName)
{
    // NORTH abbreviates to N, but does not make N a known word.
    StreetWorld other;
    CTvQueryDef def;
    def.m_strFilter = "Word = 'N'";
    CTvRecordset* rs = other.cls->Query(def);
    ASSERT_NE(rs, nullptr);
    rs->MoveFirst();
    ASSERT_TRUE(rs->Delete());
    other.cls->ReleaseRecordset(rs);
    sa.SetDatasetCLS(other.cls);
    EXPECT_EQ(Std("123 N Main Street, Apt 5"), "123|||N MAIN|ST|");
}

TEST_F(StandardizeTest, DictionaryLookups)
{
    for (const char* word : {"street", "Street", "STREET"}) {
        CString w(word);
        EXPECT_TRUE(sa.GetAb(w)) << word;
        EXPECT_EQ(w, "ST");
    }
    for (const char* word : {"STREE", "STREETS", "", "ZZZ", "北京"}) {
        CString w(word);
        EXPECT_FALSE(sa.GetAb(w)) << word;
        EXPECT_EQ(w, word);
    }
    // A later record of the same word (case aside) wins.
    world.AddWord("street", "STR", "X");
    sa.SetDatasetCLS(nullptr);
    sa.SetDatasetCLS(world.cls);
    EXPECT_FALSE(sa.DicTreeIsValid());
    CString w("Street");
    EXPECT_TRUE(sa.GetAb(w));
    EXPECT_EQ(w, "STR");
    EXPECT_EQ(Std("MAIN STREET"), "|||MAIN|STR|");  // X is a type code too
}

TEST_F(StandardizeTest, RebuildAddsToTheDictionary)
{
    CString w("AVENUE");
    EXPECT_TRUE(sa.GetAb(w));
    StreetWorld other;  // a second classification table with one more word
    other.AddWord("BOULEVARD", "BLVD", "T");
    sa.SetDatasetCLS(other.cls);
    EXPECT_FALSE(sa.DicTreeIsValid());
    EXPECT_TRUE(sa.BuildDicTree());
    EXPECT_TRUE(sa.DicTreeIsValid());
    CString b("BOULEVARD");
    EXPECT_TRUE(sa.GetAb(b));
    EXPECT_EQ(b, "BLVD");

    // Field names compare without regard to case: no rebuild needed.
    sa.SetCLSWordField("WORD");
    EXPECT_TRUE(sa.DicTreeIsValid());
    sa.SetCLSWordField("Ab");
    EXPECT_FALSE(sa.DicTreeIsValid());
    // Changing the form does not make the dictionary stale.
    sa.SetCLSWordField("Word");
    sa.BuildDicTree();
    CDWordArray form;
    sa.SetAddressForm(form);
    EXPECT_TRUE(sa.DicTreeIsValid());
}

TEST_F(StandardizeTest, BuildingTheDictionary)
{
    CTvStandardizeAddress bare;
    EXPECT_FALSE(bare.BuildDicTree());
    EXPECT_FALSE(bare.IsValid());

    // A closed dataset is opened for the build and closed again.
    world.cls->Close();
    EXPECT_TRUE(sa.BuildDicTree());
    EXPECT_FALSE(world.cls->IsOpen());
    EXPECT_TRUE(sa.IsValid());

    // A table without records: TRUE, but no dictionary; words stay
    // unclassified.
    CDatasetVector* empty = world.Source()->CreateDatasetVector("Empty", CElemDatasetInfo::Tabular, 0,
                                                                 CRect2D(0, 1, 1, 0));
    ASSERT_NE(empty, nullptr);
    CTvStandardizeAddress blank;
    blank.SetDatasetCLS(empty);
    blank.SetCLSWordField("Word");
    blank.SetCLSAbField("Ab");
    blank.SetCLSTypeField("Code");
    EXPECT_TRUE(blank.BuildDicTree());
    EXPECT_FALSE(blank.IsValid());
    EXPECT_FALSE(blank.DicTreeIsValid());
    CStringArray out;
    EXPECT_TRUE(blank.GetNormativeAddress("1 N MAIN STREET", out));
    EXPECT_EQ(Joined(out), "1|||N MAIN STREET||");

    // A query that fails.
    CTvStandardizeAddress failing;
    failing.SetDatasetCLS(world.cls);
    world.engine.FailOperation("Query", 1);
    EXPECT_FALSE(failing.BuildDicTree());
    world.engine.ClearFailures();
}

TEST_F(StandardizeTest, AVeryLongWordIsHeldAndFreed)
{
    std::string longWord(20000, 'Q');
    world.AddWord(longWord.c_str(), "Q", "0");
    CTvStandardizeAddress big;
    big.SetDatasetCLS(world.cls);
    big.SetCLSWordField("Word");
    big.SetCLSAbField("Ab");
    big.SetCLSTypeField("Code");
    CString w(longWord.c_str());
    EXPECT_TRUE(big.GetAb(w));
    EXPECT_EQ(w, "Q");
}

TEST(StandardizeSplit, DropsEmptyPiecesAndTrimsInPlace)
{
    CTvStandardizeAddress sa;
    CStringArray words;
    words.Add("old");
    CString text("--a--b-c-");
    EXPECT_TRUE(sa.SplitString(text, words, '-'));
    EXPECT_EQ(Joined(words), "a|b|c");
    EXPECT_EQ(text, "a--b-c");

    CString empty;
    EXPECT_TRUE(sa.SplitString(empty, words, ' '));
    EXPECT_EQ(words.GetSize(), 0);

    CString only("   ");
    EXPECT_TRUE(sa.SplitString(only, words, ' '));
    EXPECT_EQ(words.GetSize(), 0);

    // The separator is found by characters: 0x81 0x7C holds no "|".
    CString gbk("\x81\x7C|x");
    EXPECT_TRUE(sa.SplitString(gbk, words, '|'));
    ASSERT_EQ(words.GetSize(), 2);
    EXPECT_EQ(words[0], "\x81\x7C");
}

}  // namespace
