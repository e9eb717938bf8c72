// Attribute join, driven through the reference engine: key conditions by
// type, the selection of fields in both forms, first match wins, records
// without a match, and the failures.
#include "VectorEditSupport.h"

#include "support/TvTestStoredNames.h"

using tvtest::TestEngine;
using vedit::Add;
using vedit::Field;
using vedit::Make;
using vedit::TextOf;
using vedit::ValueOf;

namespace {

using IDs = std::vector<long>;
using Names = CArray<CString, CString&>;

// A point dataset with a key field K of the given type, and a table with a
// key K of the same type and the fields N (text) and P (long).
struct JoinFixture {
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* target = nullptr;
    CDatasetVector* table = nullptr;

    explicit JoinFixture(short keyType, short tableKeyType = 0)
    {
        target = Make(engine, "Target", CElemDatasetInfo::Point);
        Field(target, "K", keyType);
        table = Make(engine, "Codes", CElemDatasetInfo::Tabular);
        Field(table, "K", tableKeyType ? tableKeyType : keyType);
        Field(table, "N", dbText);
        Field(table, "P", dbLong);
    }
    long Point(const COleVariant& key) { return Add(target, tvtest::MakePoint(0, 0), {{"K", key}}); }
    long Row(const COleVariant& key, const char* n, long p)
    {
        return Add(table, nullptr, {{"K", key}, {"N", COleVariant(CString(n))}, {"P", COleVariant(p)}});
    }
    bool HasField(const char* name)
    {
        CTvFieldInfo info;
        return target->GetFieldInfo(CString(name), info, 4) != 0;
    }
};

}  // namespace

TEST(DatasetVectorJoin, KeysMatchByType)
{
    struct Case {
        const char* what;
        short type;
        COleVariant key;       // in the target
        COleVariant tableKey;  // in the table
        const char* condition;
    } cases[] = {
        {"long", dbLong, COleVariant(7L), COleVariant(7L), "K = 7 "},
        {"byte", dbByte, COleVariant(BYTE(9)), COleVariant(BYTE(9)), "K = 9 "},
        {"text trimmed", dbText, COleVariant(CString(" abc ")), COleVariant(CString("abc")), "K = 'abc'"},
        {"text with a quote", dbText, COleVariant(CString("O'Neil")), COleVariant(CString("O'Neil")),
         "K = 'O''Neil'"},
        {"single 0.1", dbSingle, COleVariant(0.1f), COleVariant(0.1f), "K = 0.10000000149011612 "},
        {"single 2.5", dbSingle, COleVariant(2.5f), COleVariant(2.5f), "K = 2.500000 "},
        {"double", dbDouble, COleVariant(0.1), COleVariant(0.1), "K = 0.100000 "},
        {"double, 17 digits", dbDouble, COleVariant(1.0 / 3.0), COleVariant(1.0 / 3.0), "K = 0.33333333333333331 "},
        {"date", dbDate, COleVariant(COleDateTime(1.5)), COleVariant(COleDateTime(1.5)), "K = 1.500000 "},
        {"currency", dbCurrency, COleVariant(COleCurrency(3, 2500)), COleVariant(COleCurrency(3, 2500)),
         "K = 3.25"},
    };
    for (const Case& c : cases) {
        JoinFixture f(c.type);
        const long id = f.Point(c.key);
        f.Row(c.tableKey, "found", 42);
        vedit::QueryLog log(f.engine);
        ASSERT_EQ(f.target->Joint(f.table, CString("K"), FALSE), 1) << c.what;
        ASSERT_GE(log.Defs().size(), 2u) << c.what;
        EXPECT_EQ(log.Defs()[1].m_strFilter, CString(c.condition)) << c.what;
        EXPECT_EQ(log.Defs()[1].m_lOptions, 2) << c.what;
        EXPECT_EQ(TextOf(ValueOf(f.target, id, "N")), CString("found")) << c.what;
        EXPECT_EQ(vedit::DoubleOf(ValueOf(f.target, id, "P")), 42.0) << c.what;
        // A key of a number type gives a condition that the client-side
        // filter evaluator reads (it compares the fields of these types),
        // selecting the table's record.
        if (c.type == dbByte || c.type == dbLong || c.type == dbSingle || c.type == dbDouble) {
            EXPECT_EQ(tvtest::ExplainedIDs(f.table, c.condition), IDs({1})) << c.what;
        }
    }
}

TEST(DatasetVectorJoin, FirstMatchWinsAndUnmatchedRecordsKeepTheirValues)
{
    JoinFixture f(dbLong);
    Field(f.target, "N", dbText);
    const long five = f.Point(COleVariant(5L));
    const long none = f.Point(COleVariant(6L));
    const long null = f.Point(COleVariant());
    Add(f.target, nullptr, {});
    f.Row(COleVariant(5L), "first", 1);
    f.Row(COleVariant(5L), "second", 2);
    // N exists already: the engine refuses to create it again, so it is not
    // copied; P is created and copied.
    ASSERT_EQ(f.target->Joint(f.table, CString("K"), FALSE), 1);
    EXPECT_TRUE(vedit::IsEmptyValue(ValueOf(f.target, five, "N")));
    EXPECT_EQ(vedit::DoubleOf(ValueOf(f.target, five, "P")), 1.0);
    EXPECT_TRUE(vedit::IsEmptyValue(ValueOf(f.target, none, "P")));
    EXPECT_TRUE(vedit::IsEmptyValue(ValueOf(f.target, null, "P")));
    EXPECT_EQ(f.target->GetRecordsetCount(), 0);
    EXPECT_EQ(f.table->GetRecordsetCount(), 0);
}

TEST(DatasetVectorJoin, KeysOfDifferentTypesJoinNothing)
{
    JoinFixture f(dbLong, dbText);
    f.Point(COleVariant(5L));
    f.Row(COleVariant(CString("5")), "x", 1);
    tvtest::ErrorCapture errors;
    EXPECT_EQ(f.target->Joint(f.table, CString("K"), FALSE), 0);
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_FALSE(f.HasField("N"));
    EXPECT_FALSE(f.HasField("P"));
}

// "TvUserID" is copied without being created by the three-argument form and
// by the five-argument form that names it; the five-argument form with an
// empty list leaves it out.
TEST(DatasetVectorJoin, UserIDByForm)
{
    struct Case {
        const char* what;
        int form;  // 3 or 5
        std::vector<const char*> fields;
        bool userID, n, p;
    } cases[] = {
        {"three arguments", 3, {}, true, true, true},
        {"five, empty list", 5, {}, false, true, true},
        {"five, listed", 5, {"tvuserid", "P", "P", "Missing", "TvID"}, true, false, true},
    };
    for (const Case& c : cases) {
        JoinFixture f(dbLong);
        Field(f.target, "TvUserID", dbLong);
        Field(f.table, "TvUserID", dbLong);
        const long id = f.Point(COleVariant(5L));
        Add(f.table, nullptr, {{"K", COleVariant(5L)}, {"N", COleVariant(CString("n"))}, {"P", COleVariant(2L)},
                               {"TvUserID", COleVariant(77L)}});
        int r;
        if (c.form == 3) {
            r = f.target->Joint(f.table, CString("K"), FALSE);
        } else {
            Names names;
            for (const char* n : c.fields) {
                CString s(n);
                names.Add(s);
            }
            r = f.target->Joint(f.table, CString("K"), CString(), names, FALSE);
        }
        ASSERT_EQ(r, 1) << c.what;
        EXPECT_EQ(vedit::DoubleOf(ValueOf(f.target, id, "TvUserID")), c.userID ? 77.0 : -999.0) << c.what;
        EXPECT_EQ(f.HasField("N"), c.n) << c.what;
        EXPECT_EQ(f.HasField("P"), c.p) << c.what;
        EXPECT_EQ(vedit::DoubleOf(ValueOf(f.target, id, "P")), 2.0) << c.what;
    }
}

TEST(DatasetVectorJoin, SeparateKeyNames)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* target = Make(engine, "Target", CElemDatasetInfo::Region);
    Field(target, "Code", dbText);
    CDatasetVector* table = Make(engine, "Codes", CElemDatasetInfo::Tabular);
    Field(table, "Key", dbText);
    Field(table, "Pop", dbLong);
    const long id = Add(target, tvtest::MakeRect(0, 0, 1, 1), {{"Code", COleVariant(CString("A1"))}});
    Add(table, nullptr, {{"Key", COleVariant(CString("A1"))}, {"Pop", COleVariant(100L)}});
    Names none;
    vedit::QueryLog log(engine);
    ASSERT_EQ(target->Joint(table, CString("Code"), CString("Key"), none, FALSE), 1);
    EXPECT_EQ(vedit::DoubleOf(ValueOf(target, id, "Pop")), 100.0);
    ASSERT_GE(log.Defs().size(), 2u);
    // KEY is a keyword of the engine's dialect: the name goes in quoted.
    EXPECT_EQ(log.Defs()[1].m_strFilter, CString("\"Key\" = 'A1'"));
}

// A key of any stored name finds its own partner: double-byte names whose
// trail byte is an SQL character, and a name that reads as a condition
// (stored by another program), each stay one name in the look-up. The
// table lists its keys in the other order, so that a look-up that finds
// every record would give each record the first partner's value.
TEST(DatasetVectorJoin, KeysOfAnyStoredNameFindTheirPartners)
{
    for (const tvtest::StoredName& n : tvtest::StoredNames()) {
        SCOPED_TRACE(n.what);
        tvtest::FileEngine engine;
        CDatasetVector* target = engine->CreateDatasetVector("Target", CElemDatasetInfo::Point, 0, CRect2D(0, 9, 9, 0));
        CDatasetVector* table = engine->CreateDatasetVector("Codes", CElemDatasetInfo::Tabular, 0, CRect2D());
        ASSERT_NE(target, nullptr);
        ASSERT_NE(table, nullptr);
        const CString key = engine.AddNamedField(target, n, dbLong, 4);
        const CString tableKey = engine.AddNamedField(table, n, dbLong, 4);
        Field(table, "Val", dbText);
        for (long k : {1L, 2L, 3L})
            ASSERT_GE(Add(target, tvtest::MakePoint(k, k), {{key, COleVariant(k)}}), 0);
        const char* vals[] = {"one", "two", "three"};
        for (long k : {3L, 2L, 1L})
            ASSERT_GE(Add(table, nullptr, {{tableKey, COleVariant(k)}, {"Val", COleVariant(CString(vals[k - 1]))}}), 0);
        ASSERT_TRUE(engine.PlantNames());
        ASSERT_TRUE(engine.Reopen());
        target = engine.Dataset("Target");
        table = engine.Dataset("Codes");
        ASSERT_TRUE(target && table);

        Names fields;
        CString val("Val");
        fields.Add(val);
        ASSERT_EQ(target->Joint(table, n.name, n.name, fields, FALSE), 1);
        for (long id : {1L, 2L, 3L}) {
            EXPECT_EQ(vedit::DoubleOf(ValueOf(target, id, n.name)), static_cast<double>(id)) << id;
            EXPECT_EQ(TextOf(ValueOf(target, id, "Val")), CString(vals[id - 1])) << id;
        }
    }
}

TEST(DatasetVectorJoin, Failures)
{
    {
        // Nothing to copy: the target has every field of the table.
        JoinFixture f(dbLong);
        Field(f.target, "N", dbText);
        Field(f.target, "P", dbLong);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(f.target->Joint(f.table, CString("K"), FALSE), 0);
        EXPECT_TRUE(errors.Has(13171));
    }
    {
        JoinFixture f(dbLong);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(f.target->Joint(f.table, CString("Missing"), FALSE), 0);
        EXPECT_TRUE(errors.Has(13140));
        Names none;
        EXPECT_EQ(f.target->Joint(f.table, CString("K"), CString("Missing"), none, FALSE), 0);
        EXPECT_EQ(f.target->Joint(nullptr, CString("K"), FALSE), 0);
    }
    {
        // An unsupported key type ends the call.
        JoinFixture f(dbMemo);
        f.Point(COleVariant(CString("m")));
        f.Row(COleVariant(CString("m")), "x", 1);
        EXPECT_EQ(f.target->Joint(f.table, CString("K"), FALSE), 0);
        EXPECT_TRUE(f.HasField("N"));  // the fields were created before
        EXPECT_EQ(f.target->GetRecordsetCount(), 0);
    }
    {
        // The query of this dataset fails: the fields made stay.
        JoinFixture f(dbLong);
        f.Point(COleVariant(1L));
        f.engine.FailOperation("Query", 1);
        EXPECT_EQ(f.target->Joint(f.table, CString("K"), FALSE), 0);
        EXPECT_TRUE(f.HasField("P"));
    }
    {
        JoinFixture f(dbLong);
        f.engine->SetOpenOptions(1);
        EXPECT_EQ(f.target->Joint(f.table, CString("K"), FALSE), 0);
    }
}

TEST(DatasetVectorJoin, ProgressRoundsToTheNearest)
{
    JoinFixture f(dbLong);
    for (long k = 1; k <= 3; ++k) {
        f.Point(COleVariant(k));
        f.Row(COleVariant(k), "x", k);
    }
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(f.target->Joint(f.table, CString("K"), TRUE), 1);
    EXPECT_EQ(progress.Positions(), std::vector<int>({0, 33, 67, 100}));
    ASSERT_FALSE(progress.Messages().empty());
    EXPECT_EQ(progress.Messages()[0], CString("正在连接属性数据表..."));
}
