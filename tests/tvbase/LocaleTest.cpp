/*
 * Checks that a CTvLocale object makes number printing and parsing use the decimal point while it
 * lives, even when the process runs with a decimal comma. The fixture switches the process to a
 * German locale and puts the saved one back afterwards. The tests then look at nesting, other
 * threads, the character handling and an XML round trip, and at toolkit functions that must work
 * without a scope.
 */
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"
#include "tvbase/TvLocale.h"
#include "tvbase/TvToolkit.h"
#include "tvbase/TvXmlToolkit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string Printed(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// The process runs with a German locale, which writes a decimal comma.
// Machines without one skip these cases (see `locale -a`).
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The returned text belongs to the C library and a later setlocale call may overwrite it,
        // so it is copied before the loop below.
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_saved = old ? old : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro", "de_DE.ISO-8859-1"}) {
            // A successful call already switches the locale, so the loop stops at the first name
            // the machine accepts.
            if (std::setlocale(LC_ALL, name)) {
                m_name = name;
                break;
            }
        }
        // A locale may load and still not write a comma, hence the trial print. The saved locale
        // is put back before the skip, and TearDown setting it once more does no harm.
        if (m_name.empty() || Printed(1.5) != "1,50") {
            std::setlocale(LC_ALL, m_saved.c_str());
            GTEST_SKIP() << "no German locale on this machine (locale -a lists none): "
                            "the decimal-comma cases are not run";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, m_saved.c_str()); }

    std::string m_saved;
    std::string m_name;
};

TEST_F(GermanLocale, NumbersUseTheDecimalPointInsideTheScope)
{
    EXPECT_EQ("1,50", Printed(1.5));
    {
        CTvLocale scope;
        EXPECT_EQ("1.50", Printed(1.5));
        CString s;
        s.Format("%f|%.16f|%d", 1234.5, 0.1, 1234567);
        EXPECT_EQ(CString("1234.500000|0.1000000000000000|1234567"), s);
        EXPECT_DOUBLE_EQ(1.5, std::atof("1.5"));
        EXPECT_DOUBLE_EQ(-0.25, std::strtod("-0.25", nullptr));
        EXPECT_DOUBLE_EQ(1.0, std::atof("1,5"));  // a comma ends the number
    }
    EXPECT_EQ("1,50", Printed(1.5));  // the process locale is back
    EXPECT_DOUBLE_EQ(1.5, std::atof("1,5"));
}

TEST_F(GermanLocale, ScopesNest)
{
    CTvLocale outer;
    {
        CTvLocale inner;
        EXPECT_EQ("1.50", Printed(1.5));
    }
    // The end of the inner scope has to return to the outer scope's conventions, not to those of
    // the process, which would print 1,50.
    EXPECT_EQ("1.50", Printed(1.5));  // still inside the outer scope
}

TEST_F(GermanLocale, OtherThreadsKeepTheirLocale)
{
    CTvLocale scope;
    std::string other;
    // The thread starts while the scope is open here and must still print the comma of the process
    // locale. The join comes before the read of its result.
    std::thread t([&other] { other = Printed(1.5); });
    t.join();
    EXPECT_EQ("1,50", other);
    EXPECT_EQ("1.50", Printed(1.5));
}

TEST_F(GermanLocale, OnlyTheNumericConventionsChange)
{
    // This value depends on the character category. In a UTF-8 locale it is above 1 and in the C
    // locale it is 1, so a scope that switched all categories would show up there.
    size_t before = MB_CUR_MAX;  // character handling of the process locale
    CTvLocale scope;
    EXPECT_EQ(before, MB_CUR_MAX);
}

TEST_F(GermanLocale, XmlNumbersReadBackUnchanged)
{
    // A rectangle written and read as the XML readers and writers do it.
    const double sides[] = {-180.0, 90.123456, 1e-7, 123456789.5};
    CString doc;
    {
        CTvLocale scope;
        CMarkup out;
        out.AddElem("tvl:Rect2D");
        const char* names[] = {"tvl:Left", "tvl:Right", "tvl:Top", "tvl:Bottom"};
        for (int i = 0; i < 4; ++i) {
            CString v;
            v.Format("%f", sides[i]);
            out.AddChildElem(names[i], v);
        }
        CString precise;
        precise.Format("%.16f", 0.1);
        out.AddChildElem("tvl:Precise", precise);
        doc = out.GetDoc();
    }
    // Neither the names nor the formatted numbers need a comma, so one in the text could come only
    // from a decimal comma.
    EXPECT_EQ(-1, doc.Find(","));

    CTvLocale scope;
    CMarkup in(doc);
    ASSERT_TRUE(in.FindElem("tvl:Rect2D"));
    const double expected[] = {-180.0, 90.123456, 0.0, 123456789.5};  // "%f" keeps six decimals
    for (double e : expected) {
        // Without a name the search moves on to the next child, so the values are read in the
        // order they were written.
        ASSERT_TRUE(in.FindChildElem());
        EXPECT_DOUBLE_EQ(e, std::atof(in.GetChildData()));
    }
    ASSERT_TRUE(in.FindChildElem("tvl:Precise"));
    EXPECT_DOUBLE_EQ(0.1, std::atof(in.GetChildData()));
}

TEST_F(GermanLocale, ToolkitNumbersNeedNoScope)
{
    // Texts of values and world files are in the C conventions on their own.
    EXPECT_EQ(CString("1.5"), CTvXmlToolkit::ToString(COleVariant(1.5)));
    // The currency is made of whole units and ten-thousandths: 12 and 5000 / 10000 give 12.5.
    EXPECT_EQ(CString("12.5"), CTvXmlToolkit::ToString(COleVariant(COleCurrency(12, 5000))));

    // A writable array, because mkstemp replaces the X characters with the name it chose.
    char path[] = "/tmp/locale_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_NE(-1, fd);
    const char text[] = "0.5\n0\n0\n-0.5\n100.25\n200.25\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
    close(fd);
    CPoint2D origin;
    CSize2D cell;
    EXPECT_TRUE(CTvToolkit::GetGeoreferenceFromTFW_QDW(path, origin, cell));
    unlink(path);
    // The file gives the centre of the upper left cell, and the origin is that cell's outer
    // corner, half a cell away: 100.25 - 0.25 = 100 and 200.25 + 0.25 = 200.5. The negative row
    // step in the file comes back as a positive cell height.
    EXPECT_EQ(CPoint2D(100.0, 200.5), origin);
    EXPECT_EQ(CSize2D(0.5, 0.5), cell);
}

TEST(Locale, HarmlessInTheCLocale)
{
    std::string before = std::setlocale(LC_ALL, nullptr);
    {
        CTvLocale scope;
        EXPECT_EQ("1.50", Printed(1.5));
        EXPECT_DOUBLE_EQ(2.75, std::atof("2.75"));
    }
    // The scope must leave the process locale's name as it was, not just the way numbers print.
    EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
    EXPECT_EQ("1.50", Printed(1.5));
}

}  // namespace
