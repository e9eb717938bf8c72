// Conversions between UTF-8 and the library's narrow text (code page 936).
// The test sources compile narrow literals to GBK; u8"" literals stay UTF-8.
#include "afx/TextUtf8.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
