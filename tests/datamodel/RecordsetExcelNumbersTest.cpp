// The numbers of a worksheet export read back as the records' numbers: each
// real goes into the workbook in the shortest text that reads back as the
// same value, checked through the library's own reader and through openpyxl.
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestSupport.h"
#include "support/TvTestWorkbook.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using tvtest::ScratchDir;

namespace {

double DoubleOfBits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

float SingleOfBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A text read as a double whatever the process locale: a decimal one, or a
// hexadecimal one as Python's float.hex() writes it ("-0x1.8p+1"); NaN
// where the whole text is no number.
double ReadDouble(const std::string& text)
{
    const char* p = text.c_str();
    const char* end = p + text.size();
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    std::chars_format format = std::chars_format::general;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        format = std::chars_format::hex;
    }
    double d = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, d, format);
    if (r.ec != std::errc() || r.ptr != end || p == end)
        return std::nan("");
    return negative ? -d : d;
}

// A table N of a Long key K, a Double D and a Single S: numbers a shorter
// text would not give back (3/7, 0.1, 1e-300, 2^53 - 1, the largest and
// the smallest doubles, negative zero, denormals) and random ones, of every
// exponent and in everyday ranges.
class NumberSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        const double chosen[] = {3.0 / 7.0,
                                 0.1,
                                 1e-300,
                                 9007199254740991.0,  // 2^53 - 1
                                 DBL_MAX,
                                 -DBL_MAX,
                                 -0.0,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::nextafter(DBL_MIN, 0.0),  // the largest denormal
                                 -3 * std::numeric_limits<double>::denorm_min(),
                                 DBL_MIN,
                                 1.0 / 3.0,
                                 0.1 + 0.2,
                                 1e21,
                                 123456789012345680000.0,
                                 std::nextafter(1.0, 2.0),
                                 1e15 + 0.3,
                                 -2.5e-8};
        const float chosenSingles[] = {static_cast<float>(3.0 / 7.0),
                                       0.1f,
                                       std::nextafter(1.0f, 2.0f),
                                       FLT_MAX,
                                       -FLT_MAX,
                                       std::numeric_limits<float>::denorm_min(),
                                       FLT_MIN,
                                       16777215.0f,
                                       -0.0f};
        doubles.assign(std::begin(chosen), std::end(chosen));
        singles.assign(std::begin(chosenSingles), std::end(chosenSingles));

        std::mt19937_64 random(20261218);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::uniform_int_distribution<int> power(-20, 20);
        while (doubles.size() < 3000) {
            double d;
            if (doubles.size() % 2 == 0) {
                d = DoubleOfBits(random());  // any exponent, denormals included
            } else {
                d = unit(random) * std::pow(10.0, power(random));
            }
            if (std::isfinite(d))
                doubles.push_back(d);
        }
        while (singles.size() < doubles.size()) {
            const float f = SingleOfBits(static_cast<uint32_t>(random()));
            if (std::isfinite(f))
                singles.push_back(f);
        }

        table = engine->CreateDatasetVector("N", CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
        ASSERT_NE(nullptr, table);
        ASSERT_TRUE(CTvEngToolKit::CreateValidField(table, "K", dbLong, 4, 0));
        ASSERT_TRUE(CTvEngToolKit::CreateValidField(table, "D", dbDouble, 8, 0));
        ASSERT_TRUE(CTvEngToolKit::CreateValidField(table, "S", dbSingle, 4, 0));
        ASSERT_EQ(1, engine->BeginTrans());
        CTvQueryDef none;
        none.m_strFilter = " 1 < 0 ";
        CTvRecordset* rs = table->Query(none);
        ASSERT_NE(nullptr, rs);
        for (size_t i = 0; i < doubles.size(); ++i) {
            ASSERT_LE(0, rs->AddNew(nullptr, 0));
            ASSERT_TRUE(rs->SetFieldValue("K", COleVariant(static_cast<long>(i))));
            ASSERT_TRUE(rs->SetFieldValue("D", COleVariant(doubles[i])));
            ASSERT_TRUE(rs->SetFieldValue("S", COleVariant(singles[i])));
            ASSERT_TRUE(rs->Update());
        }
        table->ReleaseRecordset(rs);
        engine->CommitTrans();
        fields.AddField("K", dbLong, 4, 0, FALSE, TRUE, "");
        fields.AddField("D", dbDouble, 8, 0, FALSE, TRUE, "");
        fields.AddField("S", dbSingle, 4, 0, FALSE, TRUE, "");
    }

    // Exports the table into a new workbook; the answer.
    int Export(const std::string& book)
    {
        CTvRecordset* rs = table->Query(CTvQueryDef());
        if (!rs)
            return -1;
        const int answer = rs->ToExcel(book.c_str(), fields, 0, 0);
        table->ReleaseRecordset(rs);
        return answer;
    }

    // Checks a row read back: its key, and its two numbers as the record's.
    void ExpectRow(long key, double d, double s)
    {
        ASSERT_GE(key, 0);
        ASSERT_LT(static_cast<size_t>(key), doubles.size());
        const size_t i = static_cast<size_t>(key);
        char written[64];
        std::snprintf(written, sizeof written, "%a", doubles[i]);
        EXPECT_EQ(doubles[i], d) << "row " << key << ": the double " << written << " read back as " << d;
        std::snprintf(written, sizeof written, "%a", static_cast<double>(singles[i]));
        EXPECT_EQ(singles[i], static_cast<float>(s))
            << "row " << key << ": the single " << written << " read back as " << s;
    }

    tvtest::TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* table = nullptr;
    std::vector<double> doubles;
    std::vector<float> singles;
    CTvFieldInfos fields;
};

}  // namespace

// The statement of a record gives each real in its shortest text that
// reads back as itself: up to 17 significant digits for a double, 9 for a
// single.
TEST(NumberStatement, EachRealInItsShortestExactText)
{
    const struct {
        double d;
        float s;
        const char* expected;
    } cases[] = {
        {3.0 / 7.0, 0.1f, "0.42857142857142855,0.1"},
        {0.1, std::nextafter(1.0f, 2.0f), "0.1,1.0000001"},
        {1e-300, FLT_MAX, "1e-300,3.4028235e+38"},
        {9007199254740991.0, 16777215.0f, "9007199254740991,16777215"},
        {DBL_MAX, std::numeric_limits<float>::denorm_min(), "1.7976931348623157e+308,1e-45"},
        {std::numeric_limits<double>::denorm_min(), -2.5f, "5e-324,-2.5"},
    };
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* p = engine->CreateDatasetVector("R", CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(CTvEngToolKit::CreateValidField(p, "D", dbDouble, 8, 0));
    ASSERT_TRUE(CTvEngToolKit::CreateValidField(p, "S", dbSingle, 4, 0));
    CTvFieldInfos fields;
    fields.AddField("D", dbDouble, 8, 0, FALSE, TRUE, "");
    fields.AddField("S", dbSingle, 4, 0, FALSE, TRUE, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CTvQueryDef none;
        none.m_strFilter = " 1 < 0 ";
        CTvRecordset* add = p->Query(none);
        ASSERT_NE(nullptr, add);
        const long id = add->AddNew(nullptr, 0);
        ASSERT_LE(0, id);
        ASSERT_TRUE(add->SetFieldValue("D", COleVariant(c.d)));
        ASSERT_TRUE(add->SetFieldValue("S", COleVariant(c.s)));
        ASSERT_TRUE(add->Update());
        p->ReleaseRecordset(add);

        CTvQueryDef one;
        one.m_strFilter.Format("TvID = %ld", id);
        CTvRecordset* rs = p->Query(one);
        ASSERT_NE(nullptr, rs);
        tvtest::RecordingSink sink;
        EXPECT_EQ(1, rs->ToExcel("/tmp/anything.xlsx", fields, 1, 0));
        p->ReleaseRecordset(rs);
        ASSERT_EQ(2u, sink.Statements().size());
        EXPECT_EQ(CString("insert into \"R\" values(") + c.expected + ")", sink.Statements()[1]);
    }
}

// Every number of the sheet, read back by the library's own reader of the
// workbook, is the record's.
TEST_F(NumberSheet, ReadsBackAsTheRecordsNumbers)
{
    ScratchDir dir;
    const std::string book = dir.Path("numbers.xlsx");
    ASSERT_EQ(1, Export(book));
    const std::vector<tvtest::Worksheet> sheets = tvtest::ReadWorkbook(book);
    ASSERT_EQ(1u, sheets.size());
    const std::vector<std::vector<std::string>>& rows = sheets[0].rows;
    ASSERT_EQ(doubles.size() + 1, rows.size());
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(3u, rows[r].size());
        ExpectRow(std::atol(rows[r][0].c_str()), ReadDouble(rows[r][1]), ReadDouble(rows[r][2]));
        if (HasFailure())
            break;
    }
}

// The same sheet read back by openpyxl (as Python's floats, exactly).
TEST_F(NumberSheet, ReadsBackInOpenpyxlAsTheRecordsNumbers)
{
    const std::string python = tvtest::PythonWithOpenpyxl();
    if (python.empty())
        GTEST_SKIP() << "needs Python's openpyxl (Debian: python3-openpyxl)";
    ScratchDir dir;
    const std::string book = dir.Path("numbers.xlsx");
    ASSERT_EQ(1, Export(book));
    const std::string script = dir.Path("read.py");
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("import sys, openpyxl\n"
                   "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                   "for row in wb['N'].iter_rows(min_row=2, values_only=True):\n"
                   "    print(int(row[0]), float(row[1]).hex(), float(row[2]).hex())\n",
                   f);
        ASSERT_EQ(0, std::fclose(f));
    }
    const std::string out = dir.Path("read.out");
    ASSERT_EQ(0, std::system((python + " " + script + " " + book + " >" + out + " 2>&1").c_str()))
        << tvtest::FileBytes(out);
    std::istringstream lines(tvtest::FileBytes(out));
    size_t n = 0;
    long key = 0;
    std::string d, s;
    while (lines >> key >> d >> s) {
        ++n;
        ExpectRow(key, ReadDouble(d), ReadDouble(s));
        if (HasFailure())
            break;
    }
    EXPECT_EQ(doubles.size(), n);
}
