/*
 * Exercises CTvTextCodec, which turns text from one named charset into another. Names and numbers
 * of charsets are checked first, then conversions between GBK, UTF-8, Latin-1, Big5 and
 * windows-1251, and last the life of one codec object. Most conversions go through a helper that
 * opens a fresh codec, so those cases share no state. A codec has to be opened with a target and a
 * source before it converts, may be reopened for another direction, and reports lossy text through
 * its return value while still delivering a result.
 */
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"
#include "tvbase/TvToolkit.h"
#include "tvimgio/tvimgio.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the target before the source, as Open does. Without exact, a lossy conversion fails the
// test here; with it, the flag is handed back and the caller judges it.
CString Converted(const char* to, const char* from, const CString& text, BOOL* exact = nullptr)
{
    CTvTextCodec codec;
    EXPECT_TRUE(codec.Open(to, from)) << to << " <- " << from;
    CString out;
    BOOL ok = codec.Convert(text, out);
    if (exact)
        *exact = ok;
    else
        EXPECT_TRUE(ok);
    return out;
}

// ---- charset numbers and names -----------------------------------------------------

TEST(TextCodec, CharsetNames)
{
    EXPECT_EQ(CString("GB2312"), CTvTextCodec::GetCharsetName(CTvTextCodec::csGB2312));
    EXPECT_EQ(CString("UTF-8"), CTvTextCodec::GetCharsetName(CTvTextCodec::csUTF8));
    EXPECT_EQ(CString("ISO-8859-1"), CTvTextCodec::GetCharsetName(CTvTextCodec::csISO8859_1));
    EXPECT_EQ(CString("Big5"), CTvTextCodec::GetCharsetName(CTvTextCodec::csBig5));
    EXPECT_EQ(CString("windows-1252"), CTvTextCodec::GetCharsetName(CTvTextCodec::csAnsi));
    EXPECT_EQ(CString("GB2312"), CTvTextCodec::GetCharsetName(CTvToolkit::GetCharset()));
    // A charset number without a name gives an empty string, and so does an unknown number such as
    // 70000.
    EXPECT_EQ(CString(""), CTvTextCodec::GetCharsetName(CTvTextCodec::csSymbol));
    EXPECT_EQ(CString(""), CTvTextCodec::GetCharsetName(70000));
    // These two numbers lie above the byte range of the Windows charset values (134, 136, 204), so
    // they cannot collide with them.
    EXPECT_EQ(65536, CTvTextCodec::csUTF8);
    EXPECT_EQ(65537, CTvTextCodec::csISO8859_1);
}

TEST(TextCodec, CharsetOfADeclaredName)
{
    // Letter case is ignored, but the name must otherwise match exactly: the common aliases GBK
    // and UTF8 give -1, as do empty and null names.
    const struct {
        const char* name;
        long charset;
    } cases[] = {
        {"UTF-8", 65536}, {"utf-8", 65536},      {"ISO-8859-1", 65537}, {"iso-8859-1", 65537},
        {"GB2312", 134},  {"gb2312", 134},       {"Big5", 136},         {"windows-1251", 204},
        {"GBK", -1},      {"UTF8", -1},          {"", -1},              {nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(c.charset, CTvTextCodec::GetCharsetByName(c.name));
    }
}

// ---- conversions -------------------------------------------------------------------------

struct RoundTrip {
    const char* title;
    const char* gbk;   // process code page
    const char* utf8;  // the same text in UTF-8
};

class TextCodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TextCodecRoundTrip, GbkUtf8AndBack)
{
    const RoundTrip& c = GetParam();
    CString utf8 = Converted("UTF-8", "GB2312", c.gbk);
    // Plain literals must be compiled to GBK bytes for this to hold, while u8 literals are UTF-8
    // whatever the compiler's execution charset.
    EXPECT_EQ(std::string(c.utf8), utf8.Str());
    EXPECT_EQ(CString(c.gbk), Converted("GB2312", "UTF-8", utf8));
}

// The bytes 95 5C form one character whose second byte equals an ASCII backslash, so it must not
// be split. Titles become test names and therefore have to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextCodecRoundTrip,
    ::testing::Values(RoundTrip{"Ascii", "Roads <1> & 2", "Roads <1> & 2"},
                      RoundTrip{"Chinese", "北京市海淀区", u8"北京市海淀区"},
                      RoundTrip{"Mixed", "数据集 Name=道路;", u8"数据集 Name=道路;"},
                      RoundTrip{"TrailByteBackslash", "\x95\x5C", u8"昞"},
                      RoundTrip{"GbkBeyondGb2312", "朱镕基", u8"朱镕基"},  // 镕 is not in GB2312 proper
                      RoundTrip{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.title); });

TEST(TextCodec, Latin1RoundTrips)
{
    const char latin1[] = "Caf\xE9 na\xEFve \xC5ngstr\xF6m";
    CString utf8 = Converted("UTF-8", "ISO-8859-1", latin1);
    // Latin-1 byte E9 is U+00E9, which UTF-8 spreads over two bytes: C3 carries the top bits, A9
    // the low six.
    EXPECT_EQ(std::string("Caf\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m"), utf8.Str());  // UTF-8
    EXPECT_EQ(CString(latin1), Converted("ISO-8859-1", "UTF-8", utf8));
    // é is a pinyin letter of GBK; the others are not.
    EXPECT_EQ(CString("Caf\xA8\xA6"), Converted("GB2312", "ISO-8859-1", "Caf\xE9"));
    EXPECT_EQ(CString("Caf\xE9"), Converted("ISO-8859-1", "GB2312", "Caf\xA8\xA6"));
}

TEST(TextCodec, OtherCodePages)
{
    CString big5 = Converted("Big5", "UTF-8", u8"臺灣");
    // The trail bytes 4F and 57 are also the ASCII letters O and W, so this catches a conversion
    // that treats bytes singly.
    EXPECT_EQ(CString("\xBB\x4F\xC6\x57"), big5);
    EXPECT_EQ(std::string(u8"臺灣"), Converted("UTF-8", "Big5", big5).Str());
    EXPECT_EQ(CString("\xCF\xF0"), Converted("windows-1251", "UTF-8", u8"Пр"));
}

TEST(TextCodec, WhatCannotBeConvertedBecomesAQuestionMark)
{
    BOOL exact = TRUE;
    EXPECT_EQ(CString("??abc"), Converted("ISO-8859-1", "GB2312", "北京abc", &exact));
    EXPECT_FALSE(exact);
    exact = TRUE;
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \x80 escape.
    EXPECT_EQ(CString("a?b"), Converted("GB2312", "UTF-8", "a\xF0\x9F\x98\x80" "b", &exact));  // U+1F600: not in GBK
    EXPECT_FALSE(exact);
    exact = TRUE;
    EXPECT_EQ(CString("?abc?"), Converted("GB2312", "UTF-8", "\xFF" "abc\xE5", &exact));  // bad and cut-off bytes
    EXPECT_FALSE(exact);
    exact = TRUE;
    // A space cannot be a GBK trail byte, so the first 81 is replaced alone and the space after it
    // survives.
    EXPECT_EQ(CString("x? y?"), Converted("UTF-8", "GB2312", "x\x81 y\x81", &exact));  // lead bytes without a trail
    EXPECT_FALSE(exact);
}

TEST(TextCodec, OpenConvertClose)
{
    CTvTextCodec codec;
    CString text("北京");
    EXPECT_FALSE(codec.IsOpen());
    // The one-argument Convert works in place, so a refused call must leave its argument as it
    // was.
    EXPECT_FALSE(codec.Convert(text));  // not open: unchanged
    EXPECT_EQ(CString("北京"), text);

    EXPECT_FALSE(codec.Open("NO-SUCH-CHARSET", "UTF-8"));
    EXPECT_FALSE(codec.IsOpen());
    EXPECT_FALSE(codec.Open("UTF-8", ""));
    EXPECT_FALSE(codec.Open(nullptr, "UTF-8"));

    ASSERT_TRUE(codec.Open("UTF-8", "GB2312"));
    EXPECT_TRUE(codec.IsOpen());
    EXPECT_TRUE(codec.Convert(text));
    EXPECT_EQ(std::string(u8"北京"), text.Str());
    CString more("道路");
    EXPECT_TRUE(codec.Convert(more));  // one codec, many texts
    EXPECT_EQ(std::string(u8"道路"), more.Str());

    ASSERT_TRUE(codec.Open("GB2312", "UTF-8"));  // reopening changes the direction
    // text still holds the UTF-8 bytes from the first conversion, so this brings back the GBK
    // original.
    EXPECT_TRUE(codec.Convert(text));
    EXPECT_EQ(CString("北京"), text);

    codec.Close();
    EXPECT_FALSE(codec.IsOpen());
    EXPECT_FALSE(codec.Convert(text));
    EXPECT_EQ(CString("北京"), text);
    codec.Close();  // closing twice is harmless
}

TEST(TextCodec, UnicodeDocumentToTheProcessCharset)
{
    // A UTF-8 metadata document read as it stands, converted as a whole and
    // set again: its texts then come back in the process code page.
    const char* utf8Doc = u8"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<元数据><标识>数据集</标识></元数据>";
    // The element names are UTF-8 too, so GBK names could not find them until the whole document
    // has been converted and set again.
    CMarkup file;
    file.SetDoc(utf8Doc);
    CString text = file.GetDoc();
    CTvTextCodec codec;
    ASSERT_TRUE(codec.Open(CTvTextCodec::GetCharsetName(CTvToolkit::GetCharset()),
                           CTvTextCodec::GetCharsetName(CTvTextCodec::csUTF8)));
    codec.Convert(text);
    codec.Close();
    file.SetDoc(text);
    ASSERT_TRUE(file.FindElem("元数据"));
    // The child search works inside the element found just before, so the order of these two calls
    // matters.
    ASSERT_TRUE(file.FindChildElem("标识"));
    EXPECT_EQ(CString("数据集"), file.GetChildData());
}

}  // namespace
