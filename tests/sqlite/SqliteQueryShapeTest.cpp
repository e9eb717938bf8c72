// Queries issued in a loop with the same texts but other values: each one
// selects its own records, whether its filter has the shape the engine binds
// (and remembers per dataset) or not; the remembered shape follows the
// dataset's fields and name. A field looked up by value in a large table is
// indexed at its second such query, whether its values are bound or (a long
// list) written out. A recordset of attributes alone still tells its
// records' bounds. Filters made at random select what SQLite selects with
// the same text, however many times their shape comes again.
#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

using tvtest::FilterIDs;
using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;

TEST(SqliteQueryShape, EachFilterSelectsItsOwnRecords)
{
    TestEngine engine;
    const struct {
        const char* filter;
        IDs ids;
    } cases[] = {
        {"Value = 10", {1}},
        {"Value = 30", {3}},
        {"Value = -10", {}},
        {"Value = 100", {}},
        {"Value = 050", {5}},
        {"Value = 20.5", {}},             // a real number: not the shape
        {"Value = 20", {2}},
        {"Value = 20 or Value = 40", {2, 4}},
        {"Value = 20 or Value = 400", {2}},
        {"Value = 20 or Value > 30", {2, 4, 5}},
        {"Value in (10, 20)", {1, 2}},
        {"Value in (10, 20, 30)", {1, 2, 3}},
        {"Value in (10)", {1}},
        {"Value = 20 and Name = 'P2'", {2}},  // a text value
        {"Value = 20 and Name = 'P3'", {}},
        {"Value = 20", {2}},
        {"Value = 1 0", {-1}},  // not SQL: the query fails
        {"Value = 20", {2}},
        {"Value = 20abc", {-1}},
        {"Value = 40", {4}},
    };
    // The second round runs every text again after others of its shape.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_EQ(FilterIDs(engine.points, c.filter), c.ids) << c.filter << " (round " << round << ")";
}

TEST(SqliteQueryShape, TheShapeFollowsTheDatasetsFieldsAndName)
{
    TestEngine engine;
    EXPECT_EQ(FilterIDs(engine.points, "Value = 10"), IDs{1});
    ASSERT_TRUE(CTvEngToolKit::CreateValidField(engine.points, "Extra", dbLong, 4, 0));
    CTvQueryDef def;
    def.m_strFilter = "Value = 20";
    CTvRecordset* rs = engine.points->Query(def);
    ASSERT_NE(rs, nullptr);
    rs->MoveFirst();
    COleVariant v;
    EXPECT_TRUE(rs->GetFieldValue("Extra", v));
    engine.points->ReleaseRecordset(rs);

    // The select text names the dataset: after a rename, the new name.
    ASSERT_TRUE(engine.points->Rename("Spots"));
    EXPECT_EQ(FilterIDs(engine.points, "Value = 30"), IDs{3});
    EXPECT_EQ(FilterIDs(engine.points, "Spots.Value = 40"), IDs{4});
    EXPECT_EQ(FilterIDs(engine.points, "Points.Value = 40"), IDs{-1});
}

// 1200 more records in the fixture's table, i = 0..1199: TvID 5 + i, Name
// "N<i % 300>", Value i % 300.
bool AddGroups(TestEngine& engine)
{
    if (engine->BeginTrans() != 1)
        return false;
    bool ok = true;
    for (long i = 0; i < 1200 && ok; ++i) {
        long value = i % 300;
        const std::string name = "N" + std::to_string(value);
        ok = tvtest::AddRecord(engine.table, nullptr, name.c_str(), &value) == 5 + i;
    }
    engine->CommitTrans();
    return ok;
}

// Whether the store holds an index of that name.
bool HasIndex(TestEngine& engine, const std::string& name)
{
    tv::sqlite::Statement st(tv::sqlite::SourceInternals::GetDb(*engine.Source()),
                             "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name LIKE ?1");
    st.BindText(1, CString(name.c_str()));
    return st.Step() == SQLITE_ROW;
}

TEST(SqliteQueryShape, FieldsLookedUpByValueAreIndexedAtTheSecondQuery)
{
    TestEngine engine;
    ASSERT_TRUE(AddGroups(engine));

    EXPECT_EQ(FilterIDs(engine.table, "Value = 250").size(), 4u);
    EXPECT_FALSE(HasIndex(engine, "%_by_Value"));
    EXPECT_EQ(FilterIDs(engine.table, "Value = 251").size(), 4u);
    EXPECT_TRUE(HasIndex(engine, "%_by_Value"));

    // A list too long to bind.
    std::string list;
    for (int k = 100; k < 200; ++k)
        list += (list.empty() ? "'N" : ", 'N") + std::to_string(k) + "'";
    const std::string filter = "Name in (" + list + ")";
    EXPECT_EQ(FilterIDs(engine.table, filter.c_str()).size(), 400u);
    EXPECT_FALSE(HasIndex(engine, "%_by_Name"));
    EXPECT_EQ(FilterIDs(engine.table, filter.c_str()).size(), 400u);
    EXPECT_TRUE(HasIndex(engine, "%_by_Name"));
}

TEST(SqliteQueryShape, LongListsOfManyLengthsSelectTheirRecords)
{
    TestEngine engine;
    ASSERT_TRUE(AddGroups(engine));
    // The value of each record: the fixture's four hold 1..4.
    std::map<long, long> values{{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    for (long i = 0; i < 1200; ++i)
        values[5 + i] = i % 300;
    // Lists of these lengths: values from 1000 down (none stored), then
    // from 299 down and round again. Twice: the second time through the
    // index the first round makes.
    for (int round = 0; round < 2; ++round) {
        for (int length : {65, 100, 128, 129, 300, 1000, 5000}) {
            std::string list;
            std::set<long> listed;
            for (int k = 0; k < length; ++k) {
                const long value = k < 700 ? 1000 - k : 299 - (k - 700) % 300;
                list += (k ? ", " : "") + std::to_string(value);
                listed.insert(value);
            }
            IDs want;
            for (const auto& [id, value] : values)
                if (listed.count(value))
                    want.push_back(id);
            IDs got = FilterIDs(engine.table, ("Value in (" + list + ")").c_str());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << length << " values, round " << round;
        }
    }
}

// The IDs SQLite selects from the dataset's table with the filter as it
// stands; ok false when SQLite refuses the text.
IDs SqliteIDs(CDatasetVector* pDataset, const std::string& filter, bool& ok)
{
    auto* ds = dynamic_cast<CTvSqliteDatasetVector*>(pDataset);
    IDs ids;
    ok = false;
    if (!ds)
        return ids;
    const std::string sql = "SELECT " + ds->TableAlias().Str() + ".\"TvID\" FROM " + ds->QuotedTable().Str() +
                            " AS " + ds->TableAlias().Str() + " WHERE (" + filter + ")";
    tv::sqlite::Statement st(tv::sqlite::SourceInternals::GetDb(*ds->GetSqliteSource()), CString(sql));
    if (!st.Ok())
        return ids;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        ids.push_back(static_cast<long>(st.ColumnInt(0)));
    ok = rc == SQLITE_DONE;
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The text with each number that starts a token replaced by another.
std::string OtherNumbers(const std::string& text, std::mt19937& rng)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c) || (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            out += text[i];
            continue;
        }
        while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))
            ++i;
        out += std::to_string(rng() % 3 == 0 ? rng() % 1000000 : rng() % 400);
    }
    return out;
}

TEST(SqliteQueryShape, RandomFiltersSelectWhatSqliteSelects)
{
    TestEngine engine;
    ASSERT_TRUE(AddGroups(engine));
    std::mt19937 rng(59);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const fields[] = {"Value", "\"Value\"", "Attributes.Value", "Name", "value", "TvID", "Nope"};
    const char* const ops[] = {"=", "==", "<>", "!=", "<", "<=", ">", ">=", " = ", "= "};
    auto literal = [&]() -> std::string {
        switch (pick(6)) {
        case 0: return std::to_string(pick(400) - 50);
        case 1: return "-" + std::to_string(pick(60));
        case 2: return std::to_string(pick(10)) + ".5";
        case 3: return "'N" + std::to_string(pick(320)) + "'";
        case 4: return "0" + std::to_string(pick(9));
        default: return std::to_string(pick(100000));
        }
    };
    // Comparisons, lists (some longer than a list is bound as it stands),
    // groups and and/or chains.
    std::function<std::string(int)> filter = [&](int depth) -> std::string {
        switch (pick(depth > 2 ? 2 : 4)) {
        case 0: return std::string(fields[pick(7)]) + ops[pick(10)] + literal();
        case 1: {
            std::string e = std::string(fields[pick(7)]) + (pick(2) ? " in (" : " IN(");
            const int n = pick(4) == 0 ? 60 + pick(300) : 1 + pick(8);
            for (int i = 0; i < n; ++i)
                e += (i ? (pick(2) ? "," : ", ") : "") + literal();
            return e + ")";
        }
        case 2: return "(" + filter(depth + 1) + ")";
        default: return filter(depth + 1) + (pick(2) ? " and " : " OR ") + filter(depth + 1);
        }
    };
    for (int round = 0; round < 300; ++round) {
        std::string text = filter(0);
        // The same shape three times, with other numbers each time.
        for (int again = 0; again < 3; ++again, text = OtherNumbers(text, rng)) {
            bool ok = false;
            const IDs want = SqliteIDs(engine.table, text, ok);
            IDs got = FilterIDs(engine.table, text.c_str());
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, ok ? want : IDs{-1}) << text;
        }
    }
}

// SQLite reads a quoted text or name up to a NUL byte and then finds no
// closing quote: such a filter is refused, also where a filter of its shape
// ran before with its values bound.
TEST(SqliteQueryShape, ANulByteInAQuotedTextIsRefusedAsSqliteRefusesIt)
{
    TestEngine engine;
    using namespace std::string_literals;
    const std::string shapes[] = {"Name = 'P2'", "Value = 20 and Name = 'P2'", "Name in ('P1', 'P2')", "Value = 20"};
    const std::string nuls[] = {
        "Name = 'P2\0'"s,
        "Name = '\0'"s,
        "Value = 20 and Name = 'P\0x'"s,
        "Name in ('P1', 'P\0" "2')"s,
        "Name in ('P1', '\0P2', 'P3')"s,
        "\"Na\0me\" = 'P2'"s,
        "Value = 20\0"s,
    };
    for (int round = 0; round < 2; ++round) {
        for (const std::string& text : shapes)
            EXPECT_NE(FilterIDs(engine.points, text.c_str()), IDs{-1}) << text;
        for (const std::string& text : nuls) {
            ASSERT_NE(text.find('\0'), std::string::npos);
            bool ok = true;
            SqliteIDs(engine.points, text, ok);
            EXPECT_FALSE(ok) << "SQLite takes " << text.size() << " bytes: " << text.c_str();
            CTvQueryDef def;
            def.m_strFilter = CString(text);
            EXPECT_EQ(tvtest::QueryIDs(engine.points, def), IDs{-1}) << text.c_str();
        }
    }
}

TEST(SqliteQueryShape, AttributeRecordsetsTellTheirBounds)
{
    TestEngine engine;
    for (const char* filter : {"", "Value >= 20", "Value = 40"}) {
        CTvQueryDef both;
        both.m_strFilter = filter;
        CTvQueryDef attributes = both;
        attributes.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        CTvRecordset* a = engine.points->Query(both);
        CTvRecordset* b = engine.points->Query(attributes);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        CRect2D ra, rb;
        double minA = 0, maxA = 0, minB = 0, maxB = 0;
        EXPECT_EQ(a->ComputeBounds(ra, minA, maxA), 1) << filter;
        EXPECT_EQ(b->ComputeBounds(rb, minB, maxB), 1) << filter;
        EXPECT_DOUBLE_EQ(ra.left, rb.left) << filter;
        EXPECT_DOUBLE_EQ(ra.top, rb.top) << filter;
        EXPECT_DOUBLE_EQ(ra.right, rb.right) << filter;
        EXPECT_DOUBLE_EQ(ra.bottom, rb.bottom) << filter;
        engine.points->ReleaseRecordset(a);
        engine.points->ReleaseRecordset(b);
    }
    // The records of a walk are those of the query, bounds and all.
    CTvQueryDef attributes;
    attributes.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    attributes.m_strFilter = "Value = 30";
    CTvRecordset* rs = engine.points->Query(attributes);
    ASSERT_NE(rs, nullptr);
    CRect2D rc;
    double dMin = 0, dMax = 0;
    ASSERT_EQ(rs->ComputeBounds(rc, dMin, dMax), 1);
    EXPECT_DOUBLE_EQ(rc.left, 3.0);
    EXPECT_DOUBLE_EQ(rc.right, 3.0);
    engine.points->ReleaseRecordset(rs);
}

}  // namespace
