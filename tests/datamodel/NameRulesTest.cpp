// The name rules of a data source: which dataset and field names are valid,
// which are free, and how a wanted name is repaired into a free valid one.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "afx/WinApi.h"
#include "datamodel/TvNameRules.h"

using tvtest::TestEngine;

namespace {

// Restores the user's language when a test is done with it.
struct LanguageScope {
    explicit LanguageScope(unsigned short id) { TvSetUserDefaultLangID(id); }
    ~LanguageScope() { TvSetUserDefaultLangID(0); }
};

CString Repeat(const char* s, int n)
{
    CString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct RuleCase {
    CString name;
    int code;  // 0: valid
};

void ExpectRule(CTvDataSource& src, const RuleCase& c)
{
    tvtest::LogCapture log;
    int code = 99;
    const int ok = src.IsValidFieldOrTableName(c.name, code);
    static const struct {
        int code;
        UINT id;
    } messages[] = {{1, 13175}, {2, 13176}, {3, 13115}, {6, 13178}, {7, 13260}};
    if (c.code == 0) {
        EXPECT_TRUE(ok) << tvtest::Utf8(c.name);
        EXPECT_EQ(code, 99) << tvtest::Utf8(c.name);  // written only on refusal
        EXPECT_EQ(log.Count(), 0) << tvtest::Utf8(c.name);
        return;
    }
    EXPECT_FALSE(ok) << tvtest::Utf8(c.name);
    EXPECT_EQ(code, c.code) << tvtest::Utf8(c.name);
    ASSERT_EQ(log.Count(), 1) << tvtest::Utf8(c.name);
    for (const auto& m : messages) {
        if (m.code == c.code) {
            EXPECT_TRUE(log.Has(m.id, 2)) << tvtest::Utf8(c.name);
        }
    }
    // Only the reserved word's message has a place for the name; the item
    // carries it filled in, the others are stored by id alone.
    const CString text = c.code == 7 ? "字段名字(" + c.name + ")非法，创建失败" : CString();
    EXPECT_EQ(log.Last().text, text) << tvtest::Utf8(c.name);
}

TEST(NameRules, ValidNames)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const RuleCase cases[] = {
        {"", 1},
        {Repeat("a", 30), 0},
        {Repeat("a", 31), 2},
        {Repeat("北", 15), 0},  // 30 bytes
        {Repeat("北", 16), 2},
        {"Roads", 0},
        {"a_1", 0},
        {"1abc", 6},
        {"_abc", 6},
        {"9", 6},
        {"select", 7},
        {"SELECT", 7},
        {"Select_1", 0},
        {"TEXT", 7},
        {"xor", 7},
        {"data_base", 7},
        {"Varchar2", 7},
        {"natual", 7},
        {"Natural", 0},
        {"a-b", 3},
        {"a b", 3},
        {"a.b", 3},
        {"ab-", 3},
        {"a$", 3},
        {"中国", 0},
        {"中（国", 3},  // full-width parenthesis
        {"中国）", 3},
        {"中、国", 3},  // ideographic comma
        {"中－国", 3},  // full-width hyphen-minus
        {"道路_2", 0},
        {"TvID", 0},  // system names are the field lists' business
        {"é", 0},  // two bytes in code page 936: a multibyte character
    };
    for (const RuleCase& c : cases)
        ExpectRule(*engine.Source(), c);
}

TEST(NameRules, AccentedLettersByTheirWidthInTheCodePage)
{
    // The accented letters that code page 936 writes ("é", "à", "ü", "ò",
    // ...) take two bytes there: they are multibyte characters and pass for
    // every user language, Swedish or not. (The letters it lacks cannot
    // stand in a name at all, so the Swedish rule for one-byte letters has
    // nothing to act on in this code page.)
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    for (unsigned short lang : {0x0804, 0x0409, 0x0407, 0x041D}) {
        LanguageScope scope(lang);
        for (const char* name : {"éa", "éclair", "über", "gül", "à", "ò", "Ａé"})
            ExpectRule(*engine.Source(), {name, 0});
        ExpectRule(*engine.Source(), {"a-é", 3});
        ExpectRule(*engine.Source(), {"é.a", 3});
    }
}

TEST(NameRules, AvailableNames)
{
    TestEngine engine;
    tvtest::LogCapture log;
    EXPECT_FALSE(engine->IsAvailableDatasetName("pOINTS", nullptr));
    EXPECT_EQ(engine->GetLastNameError(), 4);
    EXPECT_EQ(log.Count(), 1);
    EXPECT_TRUE(log.Has(13116, 2));

    CStringArray reserved;
    reserved.Add("Planned");
    EXPECT_FALSE(engine->IsAvailableDatasetName("planned", &reserved));
    EXPECT_EQ(engine->GetLastNameError(), 4);
    EXPECT_TRUE(engine->IsAvailableDatasetName("Planned", nullptr));
    EXPECT_EQ(engine->GetLastNameError(), 4);  // a successful check leaves it

    EXPECT_FALSE(engine->IsAvailableDatasetName("1st", &reserved));
    EXPECT_EQ(engine->GetLastNameError(), 6);
    // Sub-datasets outside the list are not looked at.
    EXPECT_TRUE(engine->IsAvailableDatasetName("Network_Node", nullptr));
}

// A byte that the code page cannot decode (0xFF, a lead byte without its
// trail byte, a pair that is no character) is no name character wherever it
// stands; what follows it is checked too. The repairs make it "_".
TEST(NameRules, BytesThatAreNoGbkTextAreRefused)
{
    TestEngine engine;
    const RuleCase cases[] = {
        {"ab\xFF cd", 3},
        {"K\xFF OR 1=1 OR K", 3},
        {"x\xFF\"; DROP TABLE T; --", 3},
        {"N\x81", 3},
        {"ab\xFF", 3},
        {"\xFF" "ab", 3},
        {"1\xFF", 6},  // the leading digit comes first
        {"北\xFF", 3},
        {"a\x81" "1", 3},   // a lead byte before a byte that cannot follow it
        {"a\xA2\xAB", 3},  // a pair with no character
        {"a\x81\x40", 0},  // a GBK character beyond GB2312
    };
    for (const RuleCase& c : cases)
        ExpectRule(*engine.Source(), c);

    const struct {
        const char* wanted;
        const char* result;
    } repairs[] = {
        {"ab\xFF cd", "ab__cd"},
        {"K\xFF OR 1=1 OR K", "K__OR_1_1_OR_K"},
        {"N\x81", "N_"},
        {"a\xA2\xAB" "b", "a_b"},
        {"\xFF", "NewDataset"},
    };
    for (const auto& r : repairs) {
        EXPECT_EQ(engine->GetUnoccupiedDatasetName(r.wanted, nullptr), CString(r.result)) << r.result;
        EXPECT_EQ(engine.points->GetUnoccupiedFieldName(r.wanted, nullptr),
                  CString(r.result) == "NewDataset" ? CString("NewObject") : CString(r.result))
            << r.result;
    }

    // Nothing is made under such a name.
    tvtest::ErrorCapture errors;
    EXPECT_EQ(engine->CreateDatasetVector("ab\xFF cd", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    EXPECT_TRUE(errors.Has(13154));
    CTvFieldInfo f;
    f.m_strName = "N\x81";
    f.m_nType = dbText;
    EXPECT_FALSE(engine.points->CreateField(f));
    EXPECT_TRUE(errors.Has(13113));
    EXPECT_FALSE(engine.points->IsAvailableFieldName("K\xFF OR 1=1 OR K"));
}

// Code page 936 gives the pairs of its user-defined areas (AAA1-AFFE,
// F8A1-FEFE, A140-A7A0) private-use characters: they pass the rules as
// double-byte characters, and the repairs keep them. Pairs beside the
// areas that the code page leaves without a character stay refused.
TEST(NameRules, UserDefinedCharactersOfTheCodePagePass)
{
    TestEngine engine;
    const RuleCase cases[] = {
        {"a\xAA\xA1", 0},
        {"a\xAF\xFE", 0},
        {"a\xF8\xA1", 0},
        {"a\xFE\xFE", 0},
        {"a\xA1\x40", 0},
        {"a\xA4\x80", 0},
        {"a\xA7\xA0", 0},
        {"a\xA2\xA0", 0},
        {"\xAA\xA1\xFE\xFE", 0},
        {"\xAA\xA1\xB1\xB1", 0},  // with a GB2312 character (北)
        {"\xAA\xA1" "1", 0},
        {"a\xA2\xAB", 3},          // a gap of GB2312's row 2
        {"a\xA1\x7F", 3},          // 0x7F follows no lead byte
        {"a\xAA\xA1\xFF", 3},     // every byte still counts
        {"1\xAA\xA1", 6},
    };
    for (const RuleCase& c : cases)
        ExpectRule(*engine.Source(), c);

    EXPECT_EQ(engine->GetUnoccupiedDatasetName("a\xAA\xA1 b", nullptr), CString("a\xAA\xA1_b"));
    EXPECT_EQ(tv::ReplaceBadNameCharacters("\xF8\xA1\xFF\xA1\x40"), CString("\xF8\xA1_\xA1\x40"));
    // Datasets and fields are made under such names.
    EXPECT_NE(engine->CreateDatasetVector("D\xAA\xA1", CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    EXPECT_TRUE(engine.points->CreateField("F\xA7\xA0", dbLong, 4, 0));
}

struct RepairCase {
    const char* wanted;
    std::vector<const char*> taken;  // made as datasets first
    const char* result;
};

TEST(NameRules, UnoccupiedDatasetNames)
{
    const RepairCase cases[] = {
        {"", {}, "NewDataset"},
        {"", {"NewDataset"}, "NewDataset_1"},
        {"", {"NewDataset", "NewDataset_1"}, "NewDataset_2"},
        {"2010", {}, "T2010"},
        {"_x", {}, "T_x"},
        {"select", {}, "select_User"},
        {"a-b", {}, "a_b"},
        {"a b.c", {}, "a_b_c"},
        {"#", {}, "NewDataset"},
        {"1-a", {}, "T1_a"},
        {"Route", {"Route"}, "Route_1"},
        {"Route_1", {"Route_1"}, "Route_2"},
        {"Route_9", {"Route_9"}, "Route_10"},
        {"x_007", {"x_007"}, "x_8"},
        {"x_0", {"x_0"}, "x_0_1"},
        {"x_", {"x_"}, "x__1"},
        {"_1", {}, "T_1"},
        {"Route", {"Route", "Route_1", "Route_2"}, "Route_3"},
        {"Free", {"Route"}, "Free"},
        {"北京（东）", {}, "北京_东_"},
        {"é-ü", {}, "é_ü"},  // the multibyte letters stay
        {"道路", {"道路"}, "道路_1"},
    };
    for (const RepairCase& c : cases) {
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        for (const char* t : c.taken)
            ASSERT_NE(engine->CreateDatasetVector(t, CElemDatasetInfo::Point, 0, CRect2D()), nullptr) << t;
        tvtest::LogCapture log;
        EXPECT_EQ(engine->GetUnoccupiedDatasetName(c.wanted, nullptr), CString(c.result)) << c.wanted;
        EXPECT_LE(log.Count(), 1) << c.wanted;  // at most one item per call
        EXPECT_EQ(log.Count(), CString(c.wanted) == c.result ? 0 : 1) << c.wanted;
    }
}

TEST(NameRules, ReservedNamesOfTheCallerCount)
{
    TestEngine engine;
    CStringArray names;
    names.Add("Route_");
    names.Add("ROUTE_1");
    EXPECT_EQ(engine->GetUnoccupiedDatasetName("Route_", &names), CString("Route__1"));
    names.Add("Route__1");
    EXPECT_EQ(engine->GetUnoccupiedDatasetName("Route_", &names), CString("Route__2"));
    EXPECT_EQ(engine->GetUnoccupiedDatasetName("Points", &names), CString("Points_1"));
}

TEST(NameRules, RepairsAlwaysEndWithinTheLengthLimit)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    int code = 0;
    // Too long: cut to 28 bytes, never through a double-byte character.
    EXPECT_EQ(engine->GetUnoccupiedDatasetName(Repeat("a", 35), nullptr), Repeat("a", 28));
    EXPECT_EQ(engine->GetUnoccupiedDatasetName(Repeat("北", 16), nullptr), Repeat("北", 14));
    EXPECT_EQ(engine->GetUnoccupiedDatasetName("a" + Repeat("北", 15), nullptr), "a" + Repeat("北", 13));

    // A name at the limit whose numbered forms are taken: the stem gives way
    // to the number and the search ends.
    const CString full = Repeat("A", 30);
    ASSERT_NE(engine->CreateDatasetVector(full, CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    for (int i = 1; i <= 9; ++i) {
        CString n;
        n.Format("%s_%d", Repeat("A", 28).GetString(), i);
        ASSERT_NE(engine->CreateDatasetVector(n, CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    }
    tvtest::LogCapture log;
    const CString result = engine->GetUnoccupiedDatasetName(full, nullptr);
    EXPECT_EQ(result, Repeat("A", 27) + "_10");
    EXPECT_EQ(result.GetLength(), 30);
    EXPECT_LE(log.Count(), 1);
    EXPECT_TRUE(engine->IsValidFieldOrTableName(result, code));

    // Double-byte names: the stem is cut on a character boundary.
    const CString wide = "a" + Repeat("北", 14);  // 29 bytes
    ASSERT_NE(engine->CreateDatasetVector(wide, CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    const CString next = engine->GetUnoccupiedDatasetName(wide, nullptr);
    EXPECT_EQ(next, "a" + Repeat("北", 13) + "_1");
    EXPECT_TRUE(engine->IsValidFieldOrTableName(next, code));

    // Many names in a row: each free, valid and within the limit.
    for (int i = 0; i < 30; ++i) {
        tvtest::LogCapture each;
        const CString n = engine->GetUnoccupiedDatasetName(full, nullptr);
        EXPECT_LE(n.GetLength(), 30);
        EXPECT_LE(each.Count(), 1);
        ASSERT_TRUE(engine->IsAvailableDatasetName(n, nullptr)) << tvtest::Utf8(n);
        ASSERT_NE(engine->CreateDatasetVector(n, CElemDatasetInfo::Point, 0, CRect2D()), nullptr);
    }
}

}  // namespace
