// The Chinese word dictionary: slots, accepted words, frequency rules, the
// text and compact layouts byte for byte, word lists, merging and refusal of
// files that are not whole dictionaries.
#include "support/TvTestSupport.h"

#include "geocoding/TvDictionary.h"

#include "CnTestFiles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>

using cntest::Hex;
using cntest::ReadBytes;
using cntest::TempDir;
using cntest::WriteBytes;

namespace {

class DictProbe : public CTvDictionary {
public:
    using CTvDictionary::CCFind;
    using CTvDictionary::FindInOriginalTable;
    using CTvDictionary::GetCharType;
    using CTvDictionary::GetWordType;
    using CTvDictionary::IsAllChinese;
    using CTvDictionary::Optimum;
    const tagIndexTable& Slot(int s) const { return m_IndexTable[s]; }
};

// The slot character of a slot number.
std::string SlotChar(int s)
{
    std::string c;
    c += static_cast<char>(s / 94 + 0xB0);
    c += static_cast<char>(s % 94 + 0xA1);
    return c;
}

TEST(Dictionary, FilesWordsByTheCodeOfTheirFirstCharacter)
{
    DictProbe d;
    EXPECT_EQ(1, d.AddItem("北京", 10));
    ASSERT_EQ(1, d.Slot(110).nCount);  // 北 is 0xB1B1
    EXPECT_EQ("京", d.Slot(110).aWordItems[0].sWord);
    EXPECT_EQ(2, d.Slot(110).aWordItems[0].nLength);

    EXPECT_EQ(1, d.AddItem("啊", 1));  // 0xB0A1: slot 0, empty text
    ASSERT_EQ(1, d.Slot(0).nCount);
    EXPECT_EQ("", d.Slot(0).aWordItems[0].sWord);
    EXPECT_EQ(0, d.Slot(0).aWordItems[0].nLength);

    // The second byte is not checked: 0xB240 numbers as 0xB0FC, slot 91;
    // 0xB040 numbers below 0 and is refused.
    EXPECT_EQ(0, d.AddItem(Hex("B0 40").c_str(), 1));
    EXPECT_EQ(1, d.AddItem(Hex("B2 40 B1 B1").c_str(), 1));
    EXPECT_EQ(1, d.Slot(91).nCount);
    EXPECT_EQ(1, d.IsGetWord((Hex("B0 FC") + "北").c_str()));

    // The last slot, 0xF7FE, counts like any other.
    EXPECT_EQ(1, d.AddItem(Hex("F7 FE B1 B1").c_str(), 1));
    EXPECT_EQ(1, d.Slot(6767).nCount);
    EXPECT_EQ(4, d.GetWordCount());
}

TEST(Dictionary, AcceptsWordsThatBeginWithAHanziOrADelimiter)
{
    struct Case {
        std::string word;
        int accepted;
        int slot;
        std::string text;
    } cases[] = {
        {"北京", 1, 110, "京"},
        {" 北京", 1, 3755, "北京"},  // a leading space makes a delimiter word
        {"北京  ", 1, 110, "京"},
        {",abc", 1, 3755, ",abc"},
        {"\xA1\xA2x", 1, 3755, "\xA1\xA2x"},  // row 0xA1
        {"\xA3\xAC", 1, 3755, "\xA3\xAC"},  // full-width comma
        {"abc", 0, 0, ""},
        {"\xA3\xC1\xA3\xC2", 0, 0, ""},  // full-width letters
        {"\xA3\xB1", 0, 0, ""},  // full-width digit
        {"\xA2\xB1", 0, 0, ""},  // numbering symbol
        {"\xF8\xA1", 0, 0, ""},  // outside the hanzi rows
        {"\xB1", 0, 0, ""},  // a lone lead byte
        {"", 0, 0, ""},
        {"   ", 0, 0, ""},
    };
    for (const Case& c : cases) {
        DictProbe d;
        EXPECT_EQ(c.accepted, d.AddItem(c.word.c_str(), 7)) << tvtest::Utf8(CString(c.word.c_str()));
        if (!c.accepted) {
            EXPECT_EQ(0, d.GetWordCount());
            EXPECT_EQ(0, d.GetFreq(c.word.c_str()));
            continue;
        }
        ASSERT_EQ(1, d.Slot(c.slot).nCount) << tvtest::Utf8(CString(c.word.c_str()));
        EXPECT_EQ(c.text, d.Slot(c.slot).aWordItems[0].sWord);
        EXPECT_EQ(7, d.GetFreq(c.word.c_str()));
    }
}

TEST(Dictionary, WordsGivenAsBuffersAreTrimmedInPlace)
{
    CTvDictionary d;
    char word[] = "  北京  ";
    EXPECT_EQ(1, d.AddItem(word, 3));
    EXPECT_STREQ("北京", word);
    // Filed as given: under its whole text in the delimiter slot.
    EXPECT_EQ(3, d.GetFreq(" 北京"));
    EXPECT_EQ(0, d.GetFreq("北京"));
    char again[] = " 北京";
    EXPECT_EQ(3, d.GetFreq(again));
    EXPECT_STREQ("北京", again);
    char blank[] = "   ";
    EXPECT_EQ(0, d.AddItem(blank, 1));
    EXPECT_STREQ("", blank);
}

TEST(Dictionary, FrequencyRulesOfTheTwoAddOperations)
{
    CTvDictionary d;
    d.AddItem("北京", 5);
    d.AddItem("北京", 7);
    EXPECT_EQ(12, d.GetFreq("北京"));
    EXPECT_EQ(1, d.GetWordCount());

    d.AddItem("上海", -1);  // unset
    EXPECT_EQ(-1, d.GetFreq("上海"));
    d.AddItem("上海", 4);
    EXPECT_EQ(4, d.GetFreq("上海"));

    CTvDictionary inc;
    inc.AddItemIncreasingFreq("北京", 100000);
    EXPECT_EQ(100000, inc.GetFreq("北京"));
    inc.AddItemIncreasingFreq("北京", 100000);
    EXPECT_EQ(100001, inc.GetFreq("北京"));
    inc.AddItem("天津", 5);
    inc.AddItemIncreasingFreq("天津", 100000);
    EXPECT_EQ(100000, inc.GetFreq("天津"));
    inc.AddItemIncreasingFreq("天津", 3);
    EXPECT_EQ(100001, inc.GetFreq("天津"));

    // Both forms make the maximum follow the word's length; it never shrinks.
    CTvDictionary len;
    len.AddItem("中华", 1);
    EXPECT_EQ(8, len.GetMaxWordLength());
    len.AddItem("中华人民共和国", 1);
    EXPECT_EQ(14, len.GetMaxWordLength());
    len.AddItemIncreasingFreq("  中华人民共和国中央  ", 1);  // trimmed: 18 bytes
    EXPECT_EQ(18, len.GetMaxWordLength());
    len.AddItem("\"中华人民共和国中央人民\"", 1);  // a delimiter word: its whole text
    EXPECT_EQ(24, len.GetMaxWordLength());
    EXPECT_EQ(1, len.DelItem("\"中华人民共和国中央人民\""));
    EXPECT_EQ(24, len.GetMaxWordLength());

    // Sums stop at the limits instead of wrapping.
    CTvDictionary big;
    big.AddItem("北京", LONG_MAX);
    big.AddItem("北京", 5);
    EXPECT_EQ(LONG_MAX, big.GetFreq("北京"));
}

TEST(Dictionary, DeletesAndFindsWithinSortedSlots)
{
    DictProbe d;
    for (const char* w : {"北京", "北海", "北方", "北", "北京路"})
        d.AddItem(w, 1);
    const tagIndexTable& slot = d.Slot(110);
    ASSERT_EQ(5, slot.nCount);
    for (int i = 1; i < slot.nCount; ++i)
        EXPECT_LT(slot.aWordItems[i - 1].sWord, slot.aWordItems[i].sWord);
    int pos = 99;
    EXPECT_EQ(1, d.FindInOriginalTable(110, "京", &pos));
    EXPECT_EQ("京", slot.aWordItems[pos].sWord);
    EXPECT_EQ(1, d.FindInOriginalTable(110, "", &pos));  // "北" has the empty text
    EXPECT_EQ(0, pos);
    EXPECT_EQ(0, d.FindInOriginalTable(6768, "京", &pos));
    EXPECT_EQ(-1, pos);

    EXPECT_EQ(1, d.DelItem("北海"));
    EXPECT_EQ(0, d.DelItem("北海"));
    EXPECT_EQ(0, d.IsGetWord("北海"));
    EXPECT_EQ(4, d.GetWordCount());
    EXPECT_EQ(1, d.IsGetWord("北京路"));
    EXPECT_EQ(0, d.GetSameWordCount("abc"));
}

// A dictionary file's GBK name is the file a user sees under that name
// (UTF-8 on disk), for writing and for reading.
TEST(Dictionary, ChineseFileNamesAreTheFilesUsersSee)
{
    TempDir dir;
    CTvDictionary d;
    d.AddItem("北京", 10);
    ASSERT_EQ(1, d.SaveAsTxt(dir.File("词典.txt").c_str()));
    EXPECT_TRUE(std::filesystem::exists(dir.File(u8"词典.txt")));
    CTvDictionary back;
    ASSERT_EQ(1, back.Load(dir.File("词典.txt").c_str()));
    EXPECT_EQ(10, back.GetFreq("北京"));

    WriteBytes(dir.File(u8"地名.txt"), "上海 5\n");
    ASSERT_EQ(1, back.AddWordItemsFormTxt(dir.File("地名.txt").c_str()));
    EXPECT_EQ(5, back.GetFreq("上海"));
}

TEST(Dictionary, TextAndCompactLayoutsByteForByte)
{
    TempDir dir;
    CTvDictionary d;
    d.AddItem("北京", 10);
    ASSERT_EQ(1, d.SaveAsTxt(dir.File("d.txt").c_str()));
    std::string txt = ReadBytes(dir.File("d.txt"));
    ASSERT_EQ(33850u, txt.size());
    EXPECT_EQ(Hex("B0 A1 20 30 20"), txt.substr(0, 5));
    EXPECT_EQ(Hex("B1 B1 20 31 20 B1 B1 BE A9 20 31 30 20 32 20"), txt.substr(550, 15));
    EXPECT_EQ(Hex("F7 FE 20 30 20"), txt.substr(txt.size() - 5));

    ASSERT_EQ(1, d.SaveAs(dir.File("d.bin").c_str()));
    std::string bin = ReadBytes(dir.File("d.bin"));
    ASSERT_EQ(6773u, bin.size());
    EXPECT_EQ(std::string(110, '0') + "1102" + "京" + std::string(6657, '0'), bin);

    CTvDictionary fresh;
    ASSERT_EQ(1, fresh.Load(dir.File("d.txt").c_str()));
    EXPECT_EQ(10, fresh.GetFreq("北京"));
    EXPECT_EQ(1, fresh.GetWordCount());
    EXPECT_EQ(8, fresh.GetMaxWordLength());

    EXPECT_EQ(0, d.SaveAsTxt(dir.File("no/such/folder/d.txt").c_str()));
    EXPECT_EQ(0, d.SaveAs(dir.File("no/such/folder/d.bin").c_str()));
}

TEST(Dictionary, TextLayoutRoundTripsEveryEntry)
{
    TempDir dir;
    DictProbe d;
    d.AddItem("北京市", 12);
    d.AddItem("北", -1);
    d.AddItem(" 北京", 3);  // delimiter slot
    d.AddItem(",号", 2);
    d.AddItem(Hex("F7 FE B1 B1").c_str(), 1);
    d.AddItem("中华人民共和国", 99);
    ASSERT_EQ(1, d.SaveAsTxt(dir.File("d.txt").c_str()));

    DictProbe back;
    ASSERT_EQ(1, back.Load(dir.File("d.txt").c_str()));
    EXPECT_EQ(d.GetWordCount(), back.GetWordCount());
    for (int s = 0; s < CTvDictionary::SlotCount; ++s) {
        ASSERT_EQ(d.Slot(s).nCount, back.Slot(s).nCount) << s;
        for (int i = 0; i < d.Slot(s).nCount; ++i) {
            EXPECT_EQ(d.Slot(s).aWordItems[i].sWord, back.Slot(s).aWordItems[i].sWord);
            EXPECT_EQ(d.Slot(s).aWordItems[i].nFreq, back.Slot(s).aWordItems[i].nFreq);
            EXPECT_EQ(d.Slot(s).aWordItems[i].nLength, back.Slot(s).aWordItems[i].nLength);
        }
    }
    EXPECT_EQ(14, back.GetMaxWordLength());  // "中华人民共和国" as read

    // The fixed-frequency flag gives every word 10.
    CTvDictionary fixed;
    ASSERT_EQ(1, fixed.Load(dir.File("d.txt").c_str(), 1));
    EXPECT_EQ(10, fixed.GetFreq("北京市"));
    EXPECT_EQ(10, fixed.GetFreq(" 北京"));

    // A word with a space inside is stored, but the text layout is read as
    // tokens, so it does not come back.
    CTvDictionary spaced;
    spaced.AddItem("北京 路", 1);
    EXPECT_EQ(1, spaced.IsGetWord("北京 路"));
    ASSERT_EQ(1, spaced.SaveAsTxt(dir.File("s.txt").c_str()));
    CTvDictionary spacedBack;
    EXPECT_EQ(0, spacedBack.Load(dir.File("s.txt").c_str()));
}

TEST(Dictionary, WordListLengthsSurviveTheTextLayout)
{
    TempDir dir;
    WriteBytes(dir.File("w.txt"), "北京 北京 上海市\n天津 a ab " + Hex("B0 40 B1 B1") + "\n");
    DictProbe d;
    ASSERT_EQ(1, d.LoadNotWithFreq(dir.File("w.txt").c_str()));
    EXPECT_EQ(2, d.GetSameWordCount("北京"));
    EXPECT_EQ(1, d.IsGetWord("北京"));
    EXPECT_EQ(10, d.GetFreq("上海市"));
    EXPECT_EQ(4, d.GetWordCount());  // "a" is too short, "ab" and 0xB040 number below 0
    ASSERT_EQ(2, d.Slot(110).nCount);
    EXPECT_EQ(3, d.Slot(110).aWordItems[0].nLength);  // one above the text's
    EXPECT_EQ("京", d.Slot(110).aWordItems[0].sWord);

    ASSERT_EQ(1, d.SaveAsTxt(dir.File("d.txt").c_str()));
    DictProbe back;
    ASSERT_EQ(1, back.Load(dir.File("d.txt").c_str()));
    ASSERT_EQ(2, back.Slot(110).nCount);
    EXPECT_EQ(3, back.Slot(110).aWordItems[1].nLength);
    EXPECT_EQ("京", back.Slot(110).aWordItems[1].sWord);  // the NUL copied with the text
}

TEST(Dictionary, WordListsReadTheSameWithCrlfAndLf)
{
    TempDir dir;
    WriteBytes(dir.File("lf.txt"), "北京\n上海 20\n天津\n");
    WriteBytes(dir.File("crlf.txt"), "北京\r\n上海 20\r\n天津\r\n");
    DictProbe lf, crlf;
    ASSERT_EQ(1, lf.LoadNotWithFreq(dir.File("lf.txt").c_str()));
    ASSERT_EQ(1, crlf.LoadNotWithFreq(dir.File("crlf.txt").c_str()));
    EXPECT_EQ(lf.GetWordCount(), crlf.GetWordCount());
    for (const char* w : {"北京", "上海", "天津"}) {
        EXPECT_EQ(1, lf.IsGetWord(w));
        EXPECT_EQ(1, crlf.IsGetWord(w));
    }

    CTvDictionary addLf, addCrlf;
    ASSERT_EQ(1, addLf.AddWordItemsFormTxt(dir.File("lf.txt").c_str()));
    ASSERT_EQ(1, addCrlf.AddWordItemsFormTxt(dir.File("crlf.txt").c_str()));
    for (CTvDictionary* d : {&addLf, &addCrlf}) {
        EXPECT_EQ(3, d->GetWordCount());
        EXPECT_EQ(1, d->GetFreq("北京"));
        EXPECT_EQ(20, d->GetFreq("上海"));
        EXPECT_EQ(1, d->GetFreq("天津"));
    }
}

TEST(Dictionary, WordFrequencyFilesAddAndDelete)
{
    TempDir dir;
    WriteBytes(dir.File("add.txt"), "北京 10\n上海\n天津 x\n北京 5\nabc 3\n\n重庆 7 8");
    CTvDictionary d;
    ASSERT_EQ(1, d.AddWordItemsFormTxt(dir.File("add.txt").c_str()));
    EXPECT_EQ(15, d.GetFreq("北京"));
    EXPECT_EQ(1, d.GetFreq("上海"));
    EXPECT_EQ(1, d.IsGetWord("天津"));
    EXPECT_EQ(0, d.GetFreq("天津"));  // no digits: 0
    EXPECT_EQ(7, d.GetFreq("重庆"));  // a last line without line break
    EXPECT_EQ(4, d.GetWordCount());

    WriteBytes(dir.File("del.txt"), "北京 99\n天津\n深圳\n");
    ASSERT_EQ(1, d.DelWordItemsFormTxt(dir.File("del.txt").c_str()));
    EXPECT_EQ(0, d.IsGetWord("北京"));
    EXPECT_EQ(0, d.IsGetWord("天津"));
    EXPECT_EQ(2, d.GetWordCount());

    EXPECT_EQ(0, d.AddWordItemsFormTxt(dir.File("missing.txt").c_str()));
    EXPECT_EQ(0, d.DelWordItemsFormTxt(dir.File("missing.txt").c_str()));
    EXPECT_EQ(0, d.LoadNotWithFreq(dir.File("missing.txt").c_str()));
    EXPECT_EQ(2, d.GetWordCount());
}

TEST(Dictionary, LinesAndTokensOfAnyLengthAreRead)
{
    TempDir dir;
    std::string longWord = "北";
    for (int i = 0; i < 2500; ++i)
        longWord += "京";  // 5002 bytes
    WriteBytes(dir.File("lines.txt"), longWord + " 3\r\n上海\n");
    CTvDictionary d;
    ASSERT_EQ(1, d.AddWordItemsFormTxt(dir.File("lines.txt").c_str()));
    EXPECT_EQ(3, d.GetFreq(longWord.c_str()));
    EXPECT_EQ(1, d.GetFreq("上海"));

    WriteBytes(dir.File("list.txt"), longWord + "\n");
    CTvDictionary list;
    ASSERT_EQ(1, list.LoadNotWithFreq(dir.File("list.txt").c_str()));
    EXPECT_EQ(1, list.IsGetWord(longWord.c_str()));
    EXPECT_EQ(5002, list.GetMaxWordLength());

    // Through the text layout and back.
    ASSERT_EQ(1, d.SaveAsTxt(dir.File("d.txt").c_str()));
    CTvDictionary back;
    ASSERT_EQ(1, back.Load(dir.File("d.txt").c_str()));
    EXPECT_EQ(3, back.GetFreq(longWord.c_str()));
    EXPECT_EQ(5002, back.GetMaxWordLength());
}

// A text layout with every slot empty but the ones given.
std::string Layout(const std::map<int, std::string>& slots)
{
    std::string out;
    for (int s = 0; s < CTvDictionary::SlotCount; ++s) {
        auto it = slots.find(s);
        out += SlotChar(s) + " " + (it == slots.end() ? std::string("0 ") : it->second);
    }
    return out;
}

TEST(Dictionary, StoredLengthsBeyondTheTokenAreBounded)
{
    TempDir dir;
    WriteBytes(dir.File("d.txt"), Layout({{110, "3 北 4 -3 北海 6 1 北京 5 1000 "}}));
    DictProbe d;
    ASSERT_EQ(1, d.Load(dir.File("d.txt").c_str()));
    const tagIndexTable& slot = d.Slot(110);
    ASSERT_EQ(3, slot.nCount);
    EXPECT_EQ("", slot.aWordItems[0].sWord);
    EXPECT_EQ(0, slot.aWordItems[0].nLength);
    EXPECT_EQ("\xBA", slot.aWordItems[1].sWord);  // one byte, as the length says
    EXPECT_EQ("京", slot.aWordItems[2].sWord);
    EXPECT_EQ(3, slot.aWordItems[2].nLength);  // the text and its NUL at most
    EXPECT_EQ(5, d.GetFreq("北京"));

    // Numbers that cannot be read: a count reads as 0, a frequency keeps the
    // last one read.
    WriteBytes(dir.File("e.txt"), Layout({{110, "2 北京 7 2 北海 x 2 "}}));
    CTvDictionary e;
    EXPECT_EQ(0, e.Load(dir.File("e.txt").c_str()));  // "x" then stands where 北海's length was
    WriteBytes(dir.File("f.txt"), Layout({{110, "-4 "}, {111, "x "}}));
    CTvDictionary f;
    EXPECT_EQ(0, f.Load(dir.File("f.txt").c_str()));
    WriteBytes(dir.File("g.txt"), Layout({{110, "-4 "}}));
    EXPECT_EQ(1, f.Load(dir.File("g.txt").c_str()));
    EXPECT_EQ(0, f.GetWordCount());
}

TEST(Dictionary, LoadRefusesFilesThatAreNotWholeDictionaries)
{
    TempDir dir;
    CTvDictionary source;
    source.AddItem("北京", 10);
    source.AddItem("上海", 20);
    ASSERT_EQ(1, source.SaveAsTxt(dir.File("d.txt").c_str()));
    const std::string good = ReadBytes(dir.File("d.txt"));

    // The same dictionary with its slot characters in UTF-8.
    std::string utf8;
    for (int s = 0; s < CTvDictionary::SlotCount; ++s) {
        std::string c = tvtest::Utf8(CString(SlotChar(s).c_str()));
        utf8 += c + " 0 ";
    }

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"cut in the last slot", good.substr(0, good.size() - 3)},
        {"cut after a word's frequency", good.substr(0, 562)},
        {"utf-8", utf8},
        {"empty", ""},
        {"another text", "just some words\n"},
        {"a word count beyond the file", Layout({{6767, "5 " + SlotChar(6767) + "北 1 2 "}})},
    };
    for (const Case& c : cases) {
        CTvDictionary d;
        d.AddItem("天津", 3);
        d.AddItemIncreasingFreq("天津市", 3);
        WriteBytes(dir.File("bad.txt"), c.bytes);
        tvtest::LogCapture log;
        EXPECT_EQ(0, d.Load(dir.File("bad.txt").c_str())) << c.what;
        EXPECT_EQ(2, d.GetWordCount()) << c.what;
        EXPECT_EQ(3, d.GetFreq("天津")) << c.what;
        EXPECT_EQ(8, d.GetMaxWordLength()) << c.what;
        // One item says which file, where it stopped, and what it expected.
        ASSERT_EQ(1, log.Count()) << c.what;
        const CString text = log.Last().text;
        EXPECT_EQ(4, log.Last().level);
        EXPECT_EQ(0, text.Find(CString(dir.File("bad.txt").c_str()))) << c.what;
        EXPECT_GE(text.Find("GB2312"), 0) << c.what;
        EXPECT_GE(text.Find("slot"), 0) << c.what;
    }

    CTvDictionary d;
    d.AddItem("天津", 3);
    EXPECT_EQ(0, d.Load(nullptr));
    EXPECT_EQ(0, d.Load(dir.File("missing.txt").c_str()));
    EXPECT_EQ(1, d.GetWordCount());
    ASSERT_EQ(1, d.Load(dir.File("d.txt").c_str()));  // a whole file replaces
    EXPECT_EQ(0, d.IsGetWord("天津"));
    EXPECT_EQ(20, d.GetFreq("上海"));
}

// A slot listed out of order in a file is put in order, so that every word
// is found by bisection.
TEST(Dictionary, LoadPutsSlotsInOrder)
{
    TempDir dir;
    const std::string bei = SlotChar(CTvDictionary::SlotCount - 1);  // any slot will do
    WriteBytes(dir.File("unsorted.txt"),
               Layout({{CTvDictionary::SlotCount - 1, "3 " + bei + "丙 3 2 " + bei + "甲 1 2 " + bei + "乙 2 2 "}}));
    CTvDictionary d;
    ASSERT_EQ(1, d.Load(dir.File("unsorted.txt").c_str()));
    EXPECT_EQ(1, d.GetFreq((bei + "甲").c_str()));
    EXPECT_EQ(2, d.GetFreq((bei + "乙").c_str()));
    EXPECT_EQ(3, d.GetFreq((bei + "丙").c_str()));
}

// Word files in another encoding: no line can be read, so the call answers 0
// and logs the first line and the encoding expected; nothing changes. A file
// of which some lines are read answers 1.
TEST(Dictionary, WordFilesOfWhichNoLineCanBeRead)
{
    TempDir dir;
    const std::string utf8 = tvtest::Utf8(CString("中华人民共和国 100\n北京 20\n上海\n"));
    struct Case {
        const char* what;
        std::string bytes;
        int line;
    } cases[] = {
        {"utf-8", utf8, 1},
        {"utf-8 after blank lines", "\n  \n" + utf8, 3},
        {"gbk beyond gb2312", "\x81\x40\x81\x41 3\n", 1},
        {"words that begin with a letter", "abc 3\nxyz\n", 1},
        {"a lone lead byte", "\xb0\n\xb0", 1},
        {"nul bytes", std::string(64, '\0'), 1},
    };
    for (const Case& c : cases) {
        WriteBytes(dir.File("words.txt"), c.bytes);
        for (bool add : {true, false}) {
            CTvDictionary d;
            d.AddItem("天津", 3);
            tvtest::LogCapture log;
            EXPECT_EQ(0, add ? d.AddWordItemsFormTxt(dir.File("words.txt").c_str())
                             : d.DelWordItemsFormTxt(dir.File("words.txt").c_str()))
                << c.what;
            EXPECT_EQ(1, d.GetWordCount()) << c.what;
            EXPECT_EQ(8, d.GetMaxWordLength()) << c.what;
            ASSERT_EQ(1, log.Count()) << c.what;
            const CString text = log.Last().text;
            CString line;
            line.Format("line %d ", c.line);
            EXPECT_GE(text.Find(line), 0) << c.what << ": " << text.GetString();
            EXPECT_GE(text.Find("GB2312"), 0) << c.what;
        }
    }

    // Some lines read: the file is taken, the others passed over.
    WriteBytes(dir.File("mixed.txt"), utf8 + "北京 20\n\n");
    CTvDictionary d;
    tvtest::LogCapture log;
    EXPECT_EQ(1, d.AddWordItemsFormTxt(dir.File("mixed.txt").c_str()));
    EXPECT_EQ(1, d.GetWordCount());
    EXPECT_EQ(20, d.GetFreq("北京"));
    EXPECT_EQ(1, d.DelWordItemsFormTxt(dir.File("mixed.txt").c_str()));
    EXPECT_EQ(0, d.GetWordCount());
    EXPECT_EQ(0, log.Count());

    // An empty file holds nothing to read and nothing that fails.
    WriteBytes(dir.File("empty.txt"), "");
    EXPECT_EQ(1, d.AddWordItemsFormTxt(dir.File("empty.txt").c_str()));
}

// A file in UTF-8 is refused whole by every reader: its bytes read as
// GB2312 pairs would file other words than the file's ("两个" in UTF-8 reads
// as the three GB2312 characters "涓や釜").
TEST(Dictionary, Utf8FilesAreRefusedByEveryReader)
{
    TempDir dir;
    const std::string liang = u8"两个";
    const std::string misread = Hex("E4 B8 A4 E4 B8 AA");  // the same bytes, as GB2312
    ASSERT_EQ(liang, misread);
    struct Case {
        const char* what;
        std::string bytes;
        int line;  // of the first character beyond ASCII
    } cases[] = {
        {"one line", liang + " 28947\n", 1},
        {"jieba's layout", std::string(u8"AT&T 3 nz\n两个 28947 m\n一一 71 m\n"), 2},
        {"after ascii lines", "abc 3\n\nxyz\n" + liang + "\n", 4},
        {"a byte-order mark", "\xEF\xBB\xBF" + liang + " 1\n", 1},
        {"a word list", liang + " " + std::string(u8"北京 上海") + "\n", 1},
    };
    const char* const readers[] = {"Load", "LoadNotWithFreq", "AddWordItemsFormTxt", "DelWordItemsFormTxt"};
    for (const Case& c : cases) {
        WriteBytes(dir.File("utf8.txt"), c.bytes);
        const std::string file = dir.File("utf8.txt");
        for (const char* reader : readers) {
            CTvDictionary d;
            d.AddItem("天津", 3);
            d.AddItem(misread.c_str(), 5);  // what an older version would have filed
            tvtest::LogCapture log;
            const std::string r = reader;
            const int done = r == "Load"              ? d.Load(file.c_str(), 0, 0)
                             : r == "LoadNotWithFreq" ? d.LoadNotWithFreq(file.c_str(), 0)
                             : r == "AddWordItemsFormTxt" ? d.AddWordItemsFormTxt(file.c_str())
                                                          : d.DelWordItemsFormTxt(file.c_str());
            EXPECT_EQ(0, done) << c.what << " " << reader;
            // Nothing changed.
            EXPECT_EQ(2, d.GetWordCount()) << c.what << " " << reader;
            EXPECT_EQ(3, d.GetFreq("天津")) << c.what << " " << reader;
            EXPECT_EQ(5, d.GetFreq(misread.c_str())) << c.what << " " << reader;
            EXPECT_EQ(8, d.GetMaxWordLength()) << c.what << " " << reader;
            // One log item: the file is UTF-8, and where; GB2312 is read.
            ASSERT_EQ(1, log.Count()) << c.what << " " << reader;
            const CString text = log.Last().text;
            CString line;
            line.Format("line %d ", c.line);
            EXPECT_GE(text.Find("UTF-8"), 0) << c.what << " " << reader << ": " << text.GetString();
            EXPECT_GE(text.Find("GB2312"), 0) << c.what << " " << reader;
            EXPECT_GE(text.Find(line), 0) << c.what << " " << reader << ": " << text.GetString();
        }
    }

    // Not UTF-8: a GB2312 file and a file of ASCII only are read as before.
    WriteBytes(dir.File("gb.txt"), "北京 10\n上海\n");
    CTvDictionary d;
    tvtest::LogCapture log;
    EXPECT_EQ(1, d.AddWordItemsFormTxt(dir.File("gb.txt").c_str()));
    EXPECT_EQ(10, d.GetFreq("北京"));
    WriteBytes(dir.File("ascii.txt"), "(a) 3\n");
    EXPECT_EQ(1, d.AddWordItemsFormTxt(dir.File("ascii.txt").c_str()));
    EXPECT_EQ(3, d.GetFreq("(a)"));
    EXPECT_EQ(0, log.Count());
}

// The maximum word length follows the words filed only: a long token that a
// word list does not file makes no segmentation slower.
TEST(Dictionary, WordListMaximumFollowsTheWordsFiled)
{
    TempDir dir;
    WriteBytes(dir.File("list.txt"), "北京 " + std::string(40000, 'a') + " \x81\x40" + std::string(100, '\x41') +
                                          " 上海市\n");
    CTvDictionary d;
    ASSERT_EQ(1, d.LoadNotWithFreq(dir.File("list.txt").c_str()));
    EXPECT_EQ(2, d.GetWordCount());
    EXPECT_EQ(8, d.GetMaxWordLength());
    WriteBytes(dir.File("list.txt"), "北京 中华人民共和国\n");
    ASSERT_EQ(1, d.LoadNotWithFreq(dir.File("list.txt").c_str()));
    EXPECT_EQ(14, d.GetMaxWordLength());
}

TEST(Dictionary, LoadShowsItsProgressWhenAsked)
{
    TempDir dir;
    CTvDictionary d;
    ASSERT_EQ(1, d.SaveAsTxt(dir.File("d.txt").c_str()));
    {
        tvtest::ProgressRecorder rec;
        ASSERT_EQ(1, d.Load(dir.File("d.txt").c_str(), 0, 1));
        ASSERT_EQ(1u, rec.Titles().size());
        EXPECT_EQ(CString("中文地理编码..."), rec.Titles()[0]);
        EXPECT_EQ(CString("加载词典..."), rec.Messages().at(0));
        std::vector<int> pos = rec.Positions();
        ASSERT_GE(pos.size(), 3u);
        EXPECT_EQ(0, pos[0]);
        EXPECT_EQ(10, pos[1]);
        EXPECT_EQ(99, pos.back());
        EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end()));
    }
    {
        tvtest::ProgressRecorder rec;
        ASSERT_EQ(1, d.Load(dir.File("d.txt").c_str()));
        EXPECT_TRUE(rec.Events().empty());
    }
    {
        WriteBytes(dir.File("w.txt"), "北京 上海 天津 重庆 ");
        tvtest::ProgressRecorder rec;
        ASSERT_EQ(1, d.LoadNotWithFreq(dir.File("w.txt").c_str(), 1));
        // 90 k / u + 10 with u = 20 bytes / 8, while below 100.
        EXPECT_EQ((std::vector<int>{0, 10, 55}), rec.Positions());
    }
}

TEST(Dictionary, MergeAddsFrequenciesAndMissingWords)
{
    CTvDictionary mine;
    mine.AddItem("北京", 5);
    mine.AddItem("北海", 1);
    mine.AddItem("南京", 2);
    CTvDictionary other;
    other.AddItem("北京", 3);
    other.AddItem("北方", 2);
    other.AddItem("北极", 0);
    other.AddItem("南京", 0);
    other.AddItem("北海", -4);
    other.AddItem("上海", 4);
    other.AddItem(" 北京", 6);  // delimiter slot
    EXPECT_EQ(1, mine.Merge(other));
    EXPECT_EQ(8, mine.GetFreq("北京"));
    EXPECT_EQ(2, mine.GetFreq("北方"));
    EXPECT_EQ(0, mine.IsGetWord("北极"));  // frequency 0: not added
    EXPECT_EQ(2, mine.GetFreq("南京"));  // shared: 0 added
    EXPECT_EQ(-3, mine.GetFreq("北海"));  // shared: added whatever its sign
    EXPECT_EQ(4, mine.GetFreq("上海"));
    EXPECT_EQ(6, mine.GetFreq(" 北京"));
    EXPECT_EQ(6, mine.GetWordCount());
    EXPECT_EQ(7, other.GetWordCount());  // the other dictionary is untouched
}

TEST(Dictionary, MergeRebuildsWordsOfAnyLength)
{
    std::string longWord = "北";
    for (int i = 0; i < 300; ++i)
        longWord += "京";
    CTvDictionary other;
    other.AddItem(longWord.c_str(), 2);
    CTvDictionary mine;
    mine.AddItem("北", 1);
    ASSERT_EQ(1, mine.Merge(other));
    EXPECT_EQ(2, mine.GetFreq(longWord.c_str()));
}

TEST(Dictionary, OptimumRemovesOneOfEachPairOfEqualWords)
{
    TempDir dir;
    WriteBytes(dir.File("w.txt"), "北京 北京 北京 上海 上海 天津");
    DictProbe d;
    ASSERT_EQ(1, d.LoadNotWithFreq(dir.File("w.txt").c_str()));
    d.Optimum();
    EXPECT_EQ(2, d.GetSameWordCount("北京"));  // a run of three keeps two
    EXPECT_EQ(1, d.GetSameWordCount("上海"));
    EXPECT_EQ(1, d.GetSameWordCount("天津"));
}

TEST(Dictionary, CopiesAreIndependent)
{
    CTvDictionary a;
    a.AddItemIncreasingFreq("中华人民共和国", 3);
    CTvDictionary b(a);
    b.AddItem("北京", 1);
    b.AddItem("中华人民共和国", 1);
    EXPECT_EQ(1, a.GetWordCount());
    EXPECT_EQ(3, a.GetFreq("中华人民共和国"));
    EXPECT_EQ(14, b.GetMaxWordLength());
    a = b;
    EXPECT_EQ(2, a.GetWordCount());
    EXPECT_EQ(4, a.GetFreq("中华人民共和国"));
}

TEST(Dictionary, CharacterAndWordTypes)
{
    struct Case {
        std::string text;
        int charType;
        int wordType;
    } cases[] = {
        {"a", 5, 2},
        {",", 6, 0},
        {" ", 6, 0},
        {"\xA1\xA1", 6, 0},
        {"\xA3\xC1", 8, 2},
        {"\xA3\xE1", 8, 2},
        {"\xA3\xB0", 9, 2},
        {"\xA3\xAC", 6, 0},
        {"北京", 7, 1},
        {"北京a", 7, 2},
        {"\xA2\xB1", 10, 2},
        {"\xF8\xA1", 17, 2},
        {"", 6, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.charType, DictProbe::GetCharType(c.text.c_str())) << tvtest::Utf8(CString(c.text.c_str()));
        EXPECT_EQ(c.wordType, DictProbe::GetWordType(c.text.c_str())) << tvtest::Utf8(CString(c.text.c_str()));
    }
    EXPECT_EQ(1, DictProbe::IsAllChinese("北京"));
    EXPECT_EQ(0, DictProbe::IsAllChinese("北京a"));
    EXPECT_EQ(0, DictProbe::IsAllChinese("\xA3\xC1"));

    const char* text = "北京市";
    EXPECT_EQ(text + 2, DictProbe::CCFind(text, "京"));
    // 0xB1B1 0xBEA9: the bytes B1 BE straddle two characters (odd offset).
    EXPECT_EQ(nullptr, DictProbe::CCFind(text, "\xB1\xBE"));
    EXPECT_EQ(nullptr, DictProbe::CCFind(text, "上"));
    EXPECT_EQ(nullptr, DictProbe::CCFind(nullptr, "上"));
}

}  // namespace
