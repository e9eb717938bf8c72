#include "afx/afx.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

namespace {

// "乤" is GBK 0x81 'a' and "丄" is 0x81 'A': a naive byte-wise fold would
// turn one into the other. "乗" is 0x81 '\\'.
const char* const kTrailLower = "乤";
const char* const kTrailUpper = "丄";
const char* const kTrailBackslash = "乗";

TEST(CStringDbcs, TrailBytesSurviveCaseFolding)
{
    ASSERT_EQ(2, CString(kTrailLower).GetLength());
    ASSERT_EQ('a', CString(kTrailLower)[1]);

    CString s = CString("ab") + kTrailLower + "cd";
    s.MakeUpper();
    EXPECT_EQ(CString("AB") + kTrailLower + "CD", s);

    CString t = CString("AB") + kTrailUpper + "CD";
    t.MakeLower();
    EXPECT_EQ(CString("ab") + kTrailUpper + "cd", t);
}

TEST(CStringDbcs, CompareNoCaseFoldsOnlySingleByteLetters)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;  // -1, 0, 1
    } cases[] = {
        {"Road", "rOAD", 0},
        {"北京Road", "北京road", 0},
        {kTrailLower, kTrailUpper, 1},  // 0x81 'a' > 0x81 'A': trail bytes compare as they are
        {kTrailUpper, kTrailLower, -1},
        {"abc", "abd", -1},
        {"", "", 0},
        {"a", "", 1},
        {"_", "A", -1},  // letters fold to lower case before comparing: '_' < 'a'
    };
    for (const Case& c : cases) {
        int r = CString(c.a).CompareNoCase(c.b);
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(c.sign, sign) << tvtest::Utf8(c.a) << " vs " << tvtest::Utf8(c.b);
    }
}

TEST(CStringDbcs, SearchesMatchWholeCharactersOnly)
{
    CString path = CString("C:") + kTrailBackslash + "x";
    // The backslash inside the double-byte character is not a separator.
    EXPECT_EQ(-1, path.Find('\\'));
    EXPECT_EQ(-1, path.ReverseFind('\\'));
    path += "\\y";
    EXPECT_EQ(5, path.ReverseFind('\\'));

    CString s = CString(kTrailLower) + "a";
    EXPECT_EQ(2, s.Find('a'));
    EXPECT_EQ(2, s.Find("a"));
    EXPECT_EQ(0, s.Find(kTrailLower));
    EXPECT_EQ(2, s.FindOneOf("xa"));

    CString r = CString(kTrailLower) + "a";
    EXPECT_EQ(1, r.Replace('a', 'b'));
    EXPECT_EQ(CString(kTrailLower) + "b", r);
    CString r2 = CString(kTrailLower) + "a";
    EXPECT_EQ(1, r2.Replace("a", "xy"));
    EXPECT_EQ(CString(kTrailLower) + "xy", r2);
    CString r3 = CString(kTrailLower) + "a";
    EXPECT_EQ(1, r3.Remove('a'));
    EXPECT_EQ(CString(kTrailLower), r3);
}

// A lead byte pairs only with a trail byte (0x40-0x7E, 0x80-0xFE): before a
// quote, a digit or a space it stands alone, so quoting a value by doubling its
// quotes cannot be defeated by a stray lead byte in front of a quote.
TEST(CStringDbcs, ALeadByteWithoutTrailStandsAlone)
{
    struct Case {
        const char* text;
        const char* quoted;
        int count;
    } cases[] = {
        {"\x9d'", "\x9d''", 1},            // lead byte, then a quote
        {"x\xb0' OR 1=1 --", "x\xb0'' OR 1=1 --", 1},
        {"\xfe'\xfe'", "\xfe''\xfe''", 2},
        {"\x81\x40'", "\x81\x40''", 1},   // a whole character, then a quote
        {"\x81\x7f'", "\x81\x7f''", 1},   // 0x7F is no trail byte
        {"\xb1\xb1'", "\xb1\xb1''", 1},   // a whole character
        {"'\xb1", "''\xb1", 1},            // a lead byte at the end
    };
    for (const Case& c : cases) {
        CString s(c.text);
        EXPECT_EQ(c.count, s.Replace("'", "''")) << c.text;
        EXPECT_EQ(CString(c.quoted), s) << c.text;
    }
    // Searches and counts follow the same rule.
    EXPECT_EQ(1, CString("\x9d'").Find('\''));
    EXPECT_EQ(-1, CString("\x9d\x41").Find('A'));
}

TEST(CStringDbcs, ReverseAndTrimKeepCharactersWhole)
{
    CString s = CString("x") + "北京";
    s.MakeReverse();
    EXPECT_EQ(CString("京北x"), s);

    CString t = CString("a") + kTrailLower;
    t.TrimRight('a');  // the trail byte is not a trailing 'a'
    EXPECT_EQ(CString("a") + kTrailLower, t);
    CString u = CString(kTrailLower) + "aa";
    u.TrimRight('a');
    EXPECT_EQ(CString(kTrailLower), u);
    CString v = "  道路 \t\r\n";
    v.Trim();
    EXPECT_EQ(CString("道路"), v);
}

TEST(CString, ExtractionCountsBytes)
{
    CString s = "0123456789";
    EXPECT_EQ(CString("234"), s.Mid(2, 3));
    EXPECT_EQ(CString("789"), s.Mid(7));
    EXPECT_EQ(CString(""), s.Mid(20));
    EXPECT_EQ(CString("01"), s.Left(2));
    EXPECT_EQ(CString("89"), s.Right(2));
    EXPECT_EQ(s, s.Left(100));
    EXPECT_EQ(CString(""), s.Left(-1));
    EXPECT_EQ(CString("0123"), s.SpanIncluding("3210"));
    EXPECT_EQ(CString("012"), s.SpanExcluding("53"));
}

TEST(CString, FormatAndBuffers)
{
    CString s;
    s.Format("%s=%d;%.2f", "a", 42, 1.005);
    EXPECT_EQ(CString("a=42;1.00"), s);

    std::string longText(1000, 'x');
    s.Format("[%s]", longText.c_str());
    EXPECT_EQ(1002, s.GetLength());

    CString b;
    char* p = b.GetBuffer(16);
    std::strcpy(p, "hello");
    b.ReleaseBuffer();
    EXPECT_EQ(CString("hello"), b);
    EXPECT_EQ(5, b.GetLength());

    CString fromId;
    fromId.Format(13114u, 3, 7);
    EXPECT_EQ(CString("正在处理 (3/7)..."), fromId);
}

TEST(CString, EditsAndTokens)
{
    CString s = "abc";
    s.Insert(1, "XY");
    EXPECT_EQ(CString("aXYbc"), s);
    s.Delete(1, 2);
    EXPECT_EQ(CString("abc"), s);
    s.Insert(99, 'z');
    EXPECT_EQ(CString("abcz"), s);

    CString list = ";a;;bc;";
    int pos = 0;
    std::vector<CString> tokens;
    for (CString t = list.Tokenize(";", pos); pos >= 0; t = list.Tokenize(";", pos))
        tokens.push_back(t);
    ASSERT_EQ(2u, tokens.size());
    EXPECT_EQ(CString("a"), tokens[0]);
    EXPECT_EQ(CString("bc"), tokens[1]);
}

TEST(CString, NullPointersAreEmptyTexts)
{
    CString s(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(-1, s.Find(static_cast<const char*>(nullptr)));
    EXPECT_EQ(0, s.Compare(nullptr));
}

TEST(CString, BstrCountsWideCharacters)
{
    CString s = "国家测绘局A";
    BSTR b = s.AllocSysString();
    EXPECT_EQ(6u, SysStringLen(b));
    EXPECT_EQ(11u, SysStringByteLen(b));
    EXPECT_STREQ(s, b);
    SysFreeString(b);
}

}  // namespace
