// Conversions between UTF-8 and the library's narrow text (code page 936).
// The test sources compile narrow literals to GBK; u8"" literals stay UTF-8.
#include "afx/TextUtf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

TEST(TextUtf8, RoundTripsChineseAndAccentedText)
{
    struct Case {
        const char* utf8;
        const char* gbk;
    } cases[] = {
        {u8"北京", "北京"},
        {u8"道路_2", "道路_2"},
        {u8"éclair ü", "éclair ü"},
        {u8"（全角）、", "（全角）、"},
        {u8"", ""},
        {u8"ASCII only", "ASCII only"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tv::FromUtf8(c.utf8), CString(c.gbk)) << c.gbk;
        EXPECT_EQ(tv::FromUtf8(std::string(c.utf8)), CString(c.gbk)) << c.gbk;
        EXPECT_EQ(tv::ToUtf8(CString(c.gbk)), std::string(c.utf8)) << c.gbk;
    }
    EXPECT_EQ(tv::FromUtf8(static_cast<const char*>(nullptr)), CString());
}

TEST(TextUtf8, WhatDoesNotConvertBecomesOneQuestionMark)
{
    // Characters the code page lacks, bad and cut-short UTF-8.
    EXPECT_EQ(tv::FromUtf8(u8"A\U0001F600B"), CString("A?B"));
    EXPECT_EQ(tv::FromUtf8(u8"\u00C5北"), CString("?北"));
    EXPECT_EQ(tv::FromUtf8("a\xff" "b"), CString("a?b"));
    EXPECT_EQ(tv::FromUtf8("a\xe5\x8c"), CString("a?"));
    // Bytes that are not GBK text.
    EXPECT_EQ(tv::ToUtf8(CString("a\xff" "b")), "a?b");
    EXPECT_EQ(tv::ToUtf8(CString("北\x81")), std::string(u8"北?"));
}

TEST(TextUtf8, LongTextsConvertWhole)
{
    std::string utf8;
    CString gbk;
    for (int i = 0; i < 3000; ++i) {
        utf8 += u8"北a";
        gbk += "北a";
    }
    EXPECT_EQ(tv::FromUtf8(utf8), gbk);
    EXPECT_EQ(tv::ToUtf8(gbk), utf8);
}

// File names: narrow-text (GBK) paths name the files the file system names
// in UTF-8, and names from the file system come back as narrow text.
TEST(TextUtf8, PathsAreGbkAndFilesAreNamedInUtf8)
{
    EXPECT_EQ(tv::FileSystemPath("/tmp/数据/高程.tif"), std::string(u8"/tmp/数据/高程.tif"));
    EXPECT_EQ(tv::FileSystemPath("plain/ascii.tvdb"), "plain/ascii.tvdb");
    EXPECT_EQ(tv::FileSystemPath(nullptr), "");
    EXPECT_EQ(tv::FromFileSystemPath(u8"/tmp/数据/高程.tif"), CString("/tmp/数据/高程.tif"));
    EXPECT_EQ(tv::FromFileSystemPath(nullptr), CString());
    // What does not convert is passed on as its bytes, never as "?".
    EXPECT_EQ(tv::FileSystemPath("bad\x81"), "bad\x81");
    EXPECT_EQ(tv::FromFileSystemPath("raw\xff\xfe"), CString("raw\xff\xfe"));
    EXPECT_EQ(tv::FromFileSystemPath(u8"emoji\U0001F600"), CString(u8"emoji\U0001F600"));

    // A file named on disk by GBK bytes (as another program may have named
    // it) is reached by its bytes when no file has the UTF-8 name.
    char tmpl[] = "/tmp/tvpathXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string gbkName = std::string(tmpl) + "/" + "旧.txt";
    FILE* f = std::fopen(gbkName.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    EXPECT_EQ(tv::FileSystemPath(gbkName.c_str()), gbkName);
    const std::string utf8Name = std::string(tmpl) + "/" + u8"旧.txt";
    f = std::fopen(utf8Name.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    EXPECT_EQ(tv::FileSystemPath(gbkName.c_str()), utf8Name);  // the UTF-8 name comes first
    std::remove(gbkName.c_str());
    std::remove(utf8Name.c_str());
    rmdir(tmpl);
}

}  // namespace

// Text taken from a file's bytes reaches a log item with every control
// character shown escaped, cut to a stated length at a whole character
// (the length of the bytes then said), and as the library's narrow text.
TEST(TextUtf8, FileTextForTheLogIsEscapedAndCut)
{
    struct Case {
        const char* what;
        std::string bytes;
        size_t nMax;
        std::string expected;  // UTF-8
    };
    const Case cases[] = {
        {"plain text", "xl/workbook.xml", 200, "xl/workbook.xml"},
        {"a newline, ESC and BEL", "a\n31336 FAKE\x1b[2J\x07.xml", 200, "a\\n31336 FAKE\\x1b[2J\\x07.xml"},
        {"a return, a tab, DEL and NUL", std::string("r\rt\td\x7fn\0", 8), 200, "r\\rt\\td\\x7fn\\x00"},
        {"a backslash", "a\\n", 200, "a\\\\n"},
        {"a C1 control and a line separator", "x\xc2\x9b" "2J\xe2\x80\xa8" "y", 200, "x\\u009b2J\\u2028y"},
        {"a mark that turns the text", "a\xe2\x80\xae" "b", 200, "a\\u202eb"},
        {"bytes that are no UTF-8", "a\xff\xc3", 200, "a\\xff\\xc3"},
        {"Chinese", u8"\u5317\u4eac.xml", 200, u8"\u5317\u4eac.xml"},
        {"cut", std::string(300, 'a'), 200, std::string(200, 'a') + "... (300 bytes)"},
        {"cut before an escape", std::string(199, 'a') + "\n", 200, std::string(199, 'a') + "... (200 bytes)"},
        {"cut before a character", std::string(199, 'a') + u8"\u5317", 200,
         std::string(199, 'a') + "... (202 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString text = tv::FileTextForLog(c.bytes, c.nMax);
        EXPECT_EQ(c.expected, tv::ToUtf8(text));
        for (int i = 0; i < text.GetLength(); ++i)
            EXPECT_FALSE(static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) << i;
    }
    // A target of 1 MiB makes a short text.
    EXPECT_LT(tv::FileTextForLog(std::string(1 << 20, 'a')).GetLength(), 256);
}
