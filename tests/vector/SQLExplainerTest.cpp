// The client-side filter evaluator: the condition language, its errors, the
// comparisons and their tolerance, DGN link selection and letter variables,
// and the result list across runs.
//
// The language and its errors run over a small in-memory recordset, which
// can hold every field type the evaluator distinguishes (including link
// lists, which no database engine stores) and counts the reads it serves;
// recordsets of the reference engine show the evaluator on real queries.

#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvRecordset.h"
#include "tvgeom/GeoRegion.h"
#include "vector/TvSQLExplainer.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// An in-memory recordset
// ---------------------------------------------------------------------------
struct MemField {
    // Find compares this name without regard to case, so two fields that differ in case alone
    // would resolve to the earlier one. The pointer is not owned; the tests give string literals.
    const char* name;
    // A type code such as dbLong, or TV_FIELD_DGNLINKS, which makes GetFieldValue hand out the
    // record's link list instead of the stored variant.
    short type;
};

// One row of the recordset. The values are indexed by field number without a size check, so a link
// field needs a placeholder too, as Links() supplies with empty variants.
struct MemRecord {
    long id = 0;
    std::vector<COleVariant> values;  // one per field; link fields take theirs from links
    // Null stands for a record without geometry. The record stays the owner: GetGeometryDirect
    // hands out the bare pointer.
    std::shared_ptr<CElemGeometry> geometry;
    // One list for the whole record, shared by its link fields. That is why "Other.mslink = 7" is
    // expected to find the same records as "TvDgnLink.mslink = 7".
    CDgnLinks links;
};

// A cursor, m_pos, walks the records, and the ID, the values and the geometry are taken from the
// record under it. The two counters let a test check how often the evaluator reads, not just what
// it answers.
class CMemRecordset : public CTvRecordset {
public:
    std::vector<MemField> fields;
    std::vector<MemRecord> records;
    // Counts successful reads: a rejected field index or a read past the end returns before the
    // increment.
    int nValueReads = 0;
    // Counts calls, so a record without geometry adds one as well. Nothing here resets either
    // counter; a test that checks one sets it to zero first.
    int nGeometryReads = 0;

    // Has no range check: the cursor must stand on a record, so callers test IsEOF first.
    long GetID() override { return records[static_cast<size_t>(m_pos)].id; }
    int IsBOF() override { return records.empty() ? 1 : 0; }
    // The end is the position one past the last record, which MoveNext reaches from there. With no
    // records, position 0 already counts as the end.
    int IsEOF() override { return m_pos >= static_cast<long>(records.size()) ? 1 : 0; }
    void Close() override {}
    void MoveFirst() override { m_pos = 0; }
    void MoveLast() override { m_pos = static_cast<long>(records.size()) - 1; }
    void MoveNext() override { ++m_pos; }
    void MovePrev() override { --m_pos; }
    void MoveTo(long n) override { m_pos = n; }
    long GetRecordCount() override { return static_cast<long>(records.size()); }

    // Lends the geometry of the current record without passing on ownership; the caller must not
    // delete it. A null pointer and 0 come back for a record that has none.
    int GetGeometryDirect(CElemGeometry*& pGeo) override
    {
        ++nGeometryReads;
        pGeo = records[static_cast<size_t>(m_pos)].geometry.get();
        return pGeo ? 1 : 0;
    }
    // Fails without touching its argument, so geometry can be had through GetGeometryDirect alone,
    // where the reads are counted.
    int GetGeometry(CElemGeometry*&) override { return 0; }

    // Returns 0 and leaves the value as it was for an index out of range or a cursor past the end.
    // The index -1, which Find gives for an unknown name, is caught by the same test.
    int GetFieldValue(long nIndex, COleVariant& value) override
    {
        if (nIndex < 0 || nIndex >= static_cast<long>(fields.size()) || IsEOF())
            return 0;
        ++nValueReads;
        MemRecord& r = records[static_cast<size_t>(m_pos)];
        if (fields[static_cast<size_t>(nIndex)].type == TV_FIELD_DGNLINKS) {
            // Clear releases what the variant held, such as a string, before its type is
            // overwritten by hand; without it that memory would be lost.
            value.Clear();
            value.vt = VT_BYREF;
            // The variant borrows the list and does not copy it, so the pointer is good as long as
            // the record stays in place in the vector.
            value.byref = &r.links;
        } else {
            value = r.values[static_cast<size_t>(nIndex)];
        }
        return 1;
    }
    int GetFieldValue(const CString& strName, COleVariant& value) override
    {
        return GetFieldValue(Find(strName), value);
    }
    // Rebuilds the list from scratch, so entries left over from an earlier call do not mix with
    // the current fields. Position i in it is field i, the index GetFieldValue takes.
    int GetFieldInfos(CTvFieldInfos& infos, long) override
    {
        infos.RemoveAll();
        for (size_t i = 0; i < fields.size(); ++i) {
            CTvFieldInfo info;
            GetFieldInfo(static_cast<long>(i), info, 0);
            infos.Add(info);
        }
        return 1;
    }
    // Fills in the name and the type and leaves the other members of the info as they were; the
    // last argument is ignored.
    int GetFieldInfo(long nIndex, CTvFieldInfo& info, long) override
    {
        if (nIndex < 0 || nIndex >= static_cast<long>(fields.size()))
            return 0;
        info.m_strName = fields[static_cast<size_t>(nIndex)].name;
        info.m_nType = fields[static_cast<size_t>(nIndex)].type;
        return 1;
    }
    int GetFieldInfo(const CString& strName, CTvFieldInfo& info, long n) override
    {
        return GetFieldInfo(Find(strName), info, n);
    }
    long GetFieldCount() override { return static_cast<long>(fields.size()); }

    // The editing and searching calls from here to ComputeBounds report failure, 0 or -1 for
    // AddNew, and change neither the records nor the cursor.
    int DeleteAll() override { return 0; }
    int SetGeometry(CElemGeometry*) override { return 0; }
    int SetFieldValue(const CString&, const CString&) override { return 0; }
    int SetFieldValue(const CString&, const COleVariant&) override { return 0; }
    int FindFirst(const CString&) override { return 0; }
    int FindLast(const CString&) override { return 0; }
    int FindNext(const CString&) override { return 0; }
    int FindPrev(const CString&) override { return 0; }
    int SeekID(long) override { return 0; }
    int Update() override { return 0; }
    int Edit() override { return 0; }
    long AddNew(CElemGeometry*, int) override { return -1; }
    int Delete() override { return 0; }
    int CanAppend() override { return 0; }
    int ComputeBounds(CRect2D&, double&, double&) override { return 0; }

private:
    // Turns a name into a field index, ignoring case. The -1 for an unknown name needs no check by
    // the callers, since the overloads taking an index reject it.
    long Find(const CString& strName) const
    {
        for (size_t i = 0; i < fields.size(); ++i)
            if (strName.CompareNoCase(fields[i].name) == 0)
                return static_cast<long>(i);
        return -1;
    }
    // Zero-based. It keeps its place between evaluations, which matters for the recordsets that
    // several tests share.
    long m_pos = 0;
};

// A database null, VT_NULL. A default COleVariant would be VT_EMPTY, which is a different type.
COleVariant Null()
{
    COleVariant v;
    v.vt = VT_NULL;
    return v;
}

// VARIANT_BOOL uses -1 for true, so the bool is converted by hand instead of being passed on as 1.
COleVariant Bool(bool b) { return COleVariant(static_cast<short>(b ? -1 : 0), VT_BOOL); }

struct RunResult {
    BOOL ok;
    // Copied whether the run succeeded or not, so a test can also check that a failed run reported
    // no IDs.
    std::vector<long> ids;
};

// Uses a new explainer for each call, because the result list of one explainer grows from run to
// run. The IDs are copied out since they would go away with it; the recordset is borrowed.
RunResult Evaluate(CTvRecordset& rs, const std::string& sql)
{
    CTvSQLExplainer explainer{CString(sql.c_str())};
    explainer.m_pRecordset = &rs;
    RunResult r;
    r.ok = explainer.ExecuteSqlExpression();
    for (int i = 0; i < explainer.m_aResultIDs.GetSize(); ++i)
        r.ids.push_back(explainer.m_aResultIDs[i]);
    return r;
}

// A condition, the expected return value and the expected IDs in record order.
struct Case {
    const char* sql;
    BOOL ok;
    std::vector<long> ids;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be shown as raw bytes instead of its condition.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.sql << '"'; }

// ---------------------------------------------------------------------------
// Numbers, texts and the condition language
// ---------------------------------------------------------------------------
CMemRecordset& Numbers()
{
    // Built on the first call and then shared by the tests of this program run, so the cursor and
    // the read counters carry over from one test to the next. Tests that depend on them set them
    // first.
    static const std::unique_ptr<CMemRecordset> rs = [] {
        auto p = std::make_unique<CMemRecordset>();
        CMemRecordset& r = *p;
        // The order here must match the order in which add fills rec.values, since values are
        // found by position.
        r.fields = {{"a", dbLong},    {"b", dbLong},    {"c", dbLong},  {"x", dbDouble},   {"i2", dbInteger},
                    {"by", dbByte},   {"sg", dbSingle}, {"name", dbText}, {"flag", dbBoolean}, {"n", dbDouble}};
        auto add = [&r](long id, long a, long b, long c, double x, short i2, BYTE by, float sg, const char* name,
                        bool flag, COleVariant n) {
            MemRecord rec;
            rec.id = id;
            rec.values = {COleVariant(a), COleVariant(b), COleVariant(c),    COleVariant(x), COleVariant(i2),
                          COleVariant(by), COleVariant(sg), COleVariant(name), Bool(flag),     n};
            r.records.push_back(std::move(rec));
        };
        // x lies 1e-14 above 0.1, within the tolerance of equality. So "x = 0.1" is expected to
        // select this record and "x > 0.1" to leave it out.
        add(1, 1, 0, 0, 0.10000000000001, 5, 7, 1.5f, "one", true, COleVariant(1.0));
        // The null in n, here and in record 4, is why "n <> 5" is expected to give 1 and 3: a null
        // fails "<>" just as it fails "=".
        add(2, 2, 2, 3, 2.0, -3, 0, 0.25f, "two", false, Null());
        // 255 is the largest BYTE; read as a signed char it would be -1 and "by = 255" would not
        // hold.
        add(3, 3, 2, 0, -4.5, 5, 255, 2.5f, "three", false, COleVariant(3.0));
        add(4, 4, 9, 3, 0.5, 0, 1, -1.0f, "four", true, Null());
        return p;
    }();
    return *rs;
}

class ConditionTest : public ::testing::TestWithParam<Case> {};

// Compares the return value as well as the IDs: a condition that holds for no record and a
// condition that fails both give an empty list, and just the return value tells them apart.
TEST_P(ConditionTest, SelectsTheRecordsItHoldsFor)
{
    const Case& c = GetParam();
    const RunResult r = Evaluate(Numbers(), c.sql);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.ids, c.ids);
}

// On "a = 1 or b = 2 and c = 3", record 1 gives (true or false) and then c = 0, so false; record 2
// has b = 2 and c = 3, so true; record 3 fails on c = 0. With the parentheses, record 1 passes on
// a = 1 alone. The names of the cases come from their index, since the conditions hold characters
// that a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Language, ConditionTest,
    ::testing::Values(
        // "and" and "or" have equal rank and apply from left to right
        Case{"a = 1 or b = 2 and c = 3", TRUE, {2}}, Case{"a = 1 or (b = 2 and c = 3)", TRUE, {1, 2}},
        Case{"a = 1 or a = 2 or (c = 3 and (x > 1))", TRUE, {1, 2}}, Case{"((a = 1))", TRUE, {1}},
        Case{"a > 1 and a < 4", TRUE, {2, 3}}, Case{"a <> 2", TRUE, {1, 3, 4}},
        // an empty group is false
        Case{"a = 9 or ()", TRUE, {}}, Case{"a = 1 and ()", TRUE, {}},
        // names in any case; two fields compared
        Case{"A = 3", TRUE, {3}}, Case{"a > b", TRUE, {1, 3}}, Case{"a >= b", TRUE, {1, 2, 3}},
        // every numeric field type
        Case{"i2 = 5", TRUE, {1, 3}}, Case{"i2 < 0", TRUE, {2}}, Case{"by = 255", TRUE, {3}},
        Case{"sg >= 1.5", TRUE, {1, 3}}, Case{"sg < 0", TRUE, {4}},
        // numbers on either side, negative, with blanks after the minus, or
        // starting with a point
        Case{"-4.5 = x", TRUE, {3}}, Case{"- 4.5 = x", TRUE, {3}}, Case{"x > -5 and x < -4", TRUE, {3}},
        Case{".5 = x", TRUE, {4}}, Case{"x = .5", TRUE, {4}}, Case{"2. = x", TRUE, {2}},
        // the tolerance of equality, and ordered comparisons that agree with it
        Case{"x = 0.1", TRUE, {1}}, Case{"x > 0.1", TRUE, {2, 4}}, Case{"x >= 0.1", TRUE, {1, 2, 4}},
        Case{"x < 0.1", TRUE, {3}}, Case{"x <= 0.1", TRUE, {1, 3}}, Case{"x <> 0.1", TRUE, {2, 3, 4}},
        // lists
        Case{"x IN (1, 2, 3)", TRUE, {2}}, Case{"x in (1,2,3)", TRUE, {2}}, Case{"a in ( 1 , 4 )", TRUE, {1, 4}},
        Case{"x in (0.1)", TRUE, {1}}, Case{"a in (-3, 3) or a = 1", TRUE, {1, 3}},
        // a null value satisfies no comparison
        Case{"n > 0", TRUE, {1, 3}}, Case{"n <> 5", TRUE, {1, 3}}, Case{"n = n", TRUE, {1, 3}},
        Case{"n in (1, 3) or a = 2", TRUE, {1, 2, 3}},
        // measures of a recordset without geometries hold for no record
        Case{"tvarea > -1", TRUE, {}}, Case{"tvperimeter >= 0 or a = 4", TRUE, {4}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// Each case must return FALSE with an empty list. "a = 1 or flag = 1" matters most: record 1
// already satisfies the left side, yet the field that cannot be compared must still fail the run.
// "a + 1 = 2" is refused although "+" has an entry in the keyword table.
INSTANTIATE_TEST_SUITE_P(
    Errors, ConditionTest,
    ::testing::Values(
        // tokens
        Case{"", FALSE, {}}, Case{"a = 1 ; b = 2", FALSE, {}}, Case{"a + 1 = 2", FALSE, {}},
        Case{"a = 1 and b = 2 # ", FALSE, {}}, Case{"北京 = 1", FALSE, {}}, Case{"nofield = 1", FALSE, {}},
        Case{"a == 1", FALSE, {}}, Case{"a => 1", FALSE, {}}, Case{"1.2.3 = a", FALSE, {}},
        Case{"a = -", FALSE, {}}, Case{"a = - and b = 1", FALSE, {}},
        // parentheses: unbalanced, or balanced but out of order
        Case{"(a = 1", FALSE, {}}, Case{"a = 1)", FALSE, {}}, Case{"a = 1 and (b = 2", FALSE, {}},
        Case{") a = 1 (", FALSE, {}}, Case{"(a = 1)) or (b = 2", FALSE, {}},
        // lists
        Case{"x in ()", FALSE, {}}, Case{"x in ( , )", FALSE, {}}, Case{"in (1)", FALSE, {}},
        Case{"a in 1", FALSE, {}}, Case{"a in (1, 2", FALSE, {}}, Case{"a in (1, x)", FALSE, {}},
        Case{"a in (1, 2..3)", FALSE, {}}, Case{"5 in (1, 5)", FALSE, {}},
        // comparisons and connectors
        Case{"1 = 1", FALSE, {}}, Case{"a = ", FALSE, {}}, Case{"a 1", FALSE, {}}, Case{"= 1", FALSE, {}},
        Case{"a", FALSE, {}}, Case{"a = 1 and", FALSE, {}}, Case{"a = 1 b = 2", FALSE, {}},
        Case{"a = 1 not b = 2", FALSE, {}}, Case{"not a = 1", FALSE, {}}, Case{"a = 1 and or b = 2", FALSE, {}},
        Case{"a = (b = 1)", FALSE, {}}, Case{"(a = 1) = 1", FALSE, {}}, Case{"a < > 1", FALSE, {}},
        // fields that are not compared
        Case{"name = 1", FALSE, {}}, Case{"a = 1 or flag = 1", FALSE, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// Covers the two missing inputs one at a time: first a text without a recordset, for running and
// for building alike, then a recordset with the text left at its empty default.
TEST(SQLExplainerRunTest, NeedsARecordsetAndAText)
{
    CTvSQLExplainer none{CString("a = 1")};
    EXPECT_FALSE(none.ExecuteSqlExpression());
    EXPECT_FALSE(none.BuildSqlExpression());

    CTvSQLExplainer empty;
    empty.m_pRecordset = &Numbers();
    EXPECT_EQ(empty.m_strSQL, CString());
    EXPECT_FALSE(empty.ExecuteSqlExpression());
}

// Each run appends to m_aResultIDs. Two runs of a condition that holds for records 1 and 3
// therefore leave 1, 3, 1, 3, and a caller who reuses an explainer must allow for the earlier IDs.
TEST(SQLExplainerRunTest, ResultsAccumulateAcrossRunsAndSurviveAFailedRun)
{
    CTvSQLExplainer explainer{CString("a = 1 or a = 3")};
    explainer.m_pRecordset = &Numbers();
    ASSERT_TRUE(explainer.ExecuteSqlExpression());
    ASSERT_TRUE(explainer.ExecuteSqlExpression());
    ASSERT_EQ(explainer.m_aResultIDs.GetSize(), 4);
    EXPECT_EQ(explainer.m_aResultIDs[0], 1);
    EXPECT_EQ(explainer.m_aResultIDs[1], 3);
    EXPECT_EQ(explainer.m_aResultIDs[2], 1);
    EXPECT_EQ(explainer.m_aResultIDs[3], 3);

    // A text field ends the run with FALSE; the IDs found before stay.
    explainer.m_strSQL = "a = 2 or name = 1";
    // Record 2 satisfies "a = 2", yet the count stays at 4, so the failing run adds nothing of its
    // own.
    EXPECT_FALSE(explainer.ExecuteSqlExpression());
    EXPECT_EQ(explainer.m_aResultIDs.GetSize(), 4);
}

// With no records there is no value to evaluate, so the errors have to come from the text and the
// field definitions. "name = 1" is refused by the type of the field alone.
TEST(SQLExplainerRunTest, AMalformedConditionFailsEvenWithoutRecords)
{
    CMemRecordset rs;
    rs.fields = {{"a", dbLong}, {"name", dbText}};
    EXPECT_TRUE(Evaluate(rs, "a = 1").ok);
    EXPECT_FALSE(Evaluate(rs, "a = 1 and").ok);
    EXPECT_FALSE(Evaluate(rs, "x in ()").ok);
    EXPECT_FALSE(Evaluate(rs, "name = 1").ok);
    EXPECT_FALSE(Evaluate(rs, ") a = 1 (").ok);
}

// Building alone fills m_aTokens. Names and keywords come out in lower case, the blanks after a
// minus are dropped so that "-  2" becomes "-2", and the list after "in" stays one token with its
// inner blanks, while the parentheses of a group are tokens of their own.
TEST(SQLExplainerRunTest, SplitsTheTextIntoTokens)
{
    CTvSQLExplainer explainer{CString("A  >= -  2 and (x IN (1, 2,3) or TvArea<>0.5)")};
    explainer.m_pRecordset = &Numbers();
    ASSERT_TRUE(explainer.BuildSqlExpression());
    const char* const expected[] = {"a", ">=", "-2", "and", "(", "x", "in", "(1, 2,3)", "or", "tvarea", "<>", "0.5", ")"};
    // Must stop the test on a mismatch, since the loop below uses the size of the token list to
    // index the expected array.
    ASSERT_EQ(explainer.m_aTokens.GetSize(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < explainer.m_aTokens.GetSize(); ++i)
        EXPECT_EQ(explainer.m_aTokens[i], CString(expected[i])) << i;
}

// The condition names field a five times over four records. Four reads instead of twenty show that
// a value is kept for the rest of its record, and zero geometry reads that nothing is measured
// without need.
TEST(SQLExplainerRunTest, ReadsEachFieldOncePerRecordAndTheGeometryOnlyForMeasures)
{
    CMemRecordset& rs = Numbers();
    // Earlier tests have read from this shared recordset, so the counters start at an unknown
    // value.
    rs.nValueReads = 0;
    rs.nGeometryReads = 0;
    EXPECT_EQ(Evaluate(rs, "a = 1 or a = 2 or a >= 4 or (a = 3 and a > 0)").ids, (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(rs.nValueReads, 4);
    EXPECT_EQ(rs.nGeometryReads, 0);
}

// ---------------------------------------------------------------------------
// Measures of the geometry
// ---------------------------------------------------------------------------
std::shared_ptr<CElemGeometry> Rect(double w, double h)
{
    // The rectangle runs from (0, 0) to (w, h), so its area is w * h and its perimeter 2 * (w +
    // h); 20 by 10 gives 200 and 60.
    auto region = std::make_shared<CGeoRegion>();
    region->MakeRectRegion(CRect2D(0, h, w, 0));
    return region;
}

// With "TvArea > 100 and TvPerimeter < 50", ID 10 fails on its perimeter of 60 and ID 12 on its
// area of 25, which leaves 11 (110 and 42) and 13 (108 and 42).
TEST(SQLExplainerMeasureTest, AreaAndPerimeterAreMeasuredOnTheGeometry)
{
    CMemRecordset rs;
    rs.fields = {{"k", dbLong}};
    const double sides[][2] = {{20, 10}, {11, 10}, {5, 5}, {12, 9}};  // 200/60, 110/42, 25/20, 108/42
    for (int i = 0; i < 4; ++i) {
        MemRecord rec;
        rec.id = 10 + i;
        rec.values = {COleVariant(0L)};
        rec.geometry = Rect(sides[i][0], sides[i][1]);
        rs.records.push_back(std::move(rec));
    }
    MemRecord bare;  // a record without geometry
    // This ID must be missing from each result below. "tvarea <> 1" is the sharpest check: if a
    // missing geometry counted as area 0, the record would be selected.
    bare.id = 99;
    bare.values = {COleVariant(0L)};
    rs.records.push_back(std::move(bare));

    EXPECT_EQ(Evaluate(rs, "TvArea > 100 and TvPerimeter < 50").ids, (std::vector<long>{11, 13}));
    EXPECT_EQ(Evaluate(rs, "tvarea >= 200 or tvperimeter = 20").ids, (std::vector<long>{10, 12}));
    EXPECT_EQ(Evaluate(rs, "TvArea > TvPerimeter").ids, (std::vector<long>{10, 11, 12, 13}));
    EXPECT_EQ(Evaluate(rs, "tvarea <> 1").ids, (std::vector<long>{10, 11, 12, 13}));
    // The geometry is read once per record, however often it is measured.
    rs.nGeometryReads = 0;
    Evaluate(rs, "tvarea > 0 and tvperimeter > 0 and tvarea < 1000");
    // Five records give five reads, although the condition measures three times. The record
    // without geometry counts too, because the evaluator has to ask before it knows.
    EXPECT_EQ(rs.nGeometryReads, 5);
}

// The field values and the geometry give different answers. By the fields, record 1 fails on 50,
// record 3 on 60, and record 2 passes; by the geometry, 200 and 60, none would pass.
TEST(SQLExplainerMeasureTest, FieldsNamedLikeTheMeasuresAreReadInstead)
{
    CMemRecordset rs;
    rs.fields = {{"TvArea", dbDouble}, {"TvPerimeter", dbDouble}};
    const double values[][2] = {{50, 10}, {150, 10}, {150, 60}};
    for (int i = 0; i < 3; ++i) {
        MemRecord rec;
        rec.id = i + 1;
        rec.values = {COleVariant(values[i][0]), COleVariant(values[i][1])};
        rec.geometry = Rect(20, 10);  // area 200, perimeter 60 whatever the fields say
        rs.records.push_back(std::move(rec));
    }
    rs.nGeometryReads = 0;
    EXPECT_EQ(Evaluate(rs, "TvArea > 100 and TvPerimeter < 50").ids, (std::vector<long>{2}));
    // Confirms the source directly: where fields of these names exist, the geometry is not even
    // fetched.
    EXPECT_EQ(rs.nGeometryReads, 0);
}

// ---------------------------------------------------------------------------
// Recordsets of the reference engine
// ---------------------------------------------------------------------------

// Evaluates the condition over a query of the dataset and hands the
// recordset back.
RunResult EvaluateQuery(CDatasetVector* pDataset, const CTvQueryDef& def, const char* sql)
{
    // The recordset is handed back through ReleaseRecordset once evaluated. The IDs are copied
    // into the result first, so they stay usable afterwards.
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs) {
        // ADD_FAILURE and a plain return are used because the fatal ASSERT macros do not compile
        // in a function that returns a value.
        ADD_FAILURE() << "the query failed";
        return RunResult{FALSE, {}};
    }
    RunResult r = Evaluate(*rs, sql);
    pDataset->ReleaseRecordset(rs);
    return r;
}

// Value > 20 leaves points 3 to 5, and Score < 2.5 drops point 5, whose score is 2.5 exactly. In
// the second case the list finds 1 and 5 and the score of 1.5 adds 3, with the IDs in record
// order.
TEST(SQLExplainerEngineTest, FieldsOfAQuery)
{
    tvtest::TestEngine engine;
    // Points i = 1..5: Value i * 10, Score i / 2.
    const Case cases[] = {
        {"Value > 20 and Score < 2.5", TRUE, {3, 4}},
        {"value in (10, 50) or score = 1.5", TRUE, {1, 3, 5}},
        {"TvID >= 4", TRUE, {4, 5}},
        {"Score * 2 = Value", FALSE, {}},
        {"Name = 1", FALSE, {}},
    };
    for (const Case& c : cases) {
        const RunResult r = EvaluateQuery(engine.points, CTvQueryDef(), c.sql);
        EXPECT_EQ(r.ok, c.ok) << c.sql;
        EXPECT_EQ(r.ids, c.ids) << c.sql;
    }

    // A query that finds nothing: a sound condition holds for no record, a
    // malformed one still fails.
    CTvQueryDef none;
    // The engine applies this filter before the evaluator sees a record. The largest Value is 50,
    // so the recordset is empty.
    none.m_strFilter = "Value > 1000";
    EXPECT_EQ(EvaluateQuery(engine.points, none, "Value > 0").ok, TRUE);
    EXPECT_EQ(EvaluateQuery(engine.points, none, "Value > 0").ids, std::vector<long>{});
    EXPECT_EQ(EvaluateQuery(engine.points, none, "Value > 0 or").ok, FALSE);
}

// Area above 1 leaves regions 2 and 3, and a perimeter below 12 drops region 3, so both ways of
// getting the measures must give region 2.
TEST(SQLExplainerEngineTest, AreaAndPerimeterOfRegions)
{
    tvtest::TestEngine engine;
    // Squares of side 1, 2 and 3: areas 1, 4, 9 and perimeters 4, 8, 12.
    const char* sql = "TvArea > 1 and TvPerimeter < 12";
    // Read from the engine's own area and perimeter fields...
    EXPECT_EQ(EvaluateQuery(engine.regions, CTvQueryDef(), sql).ids, std::vector<long>{2});
    // ...or measured on the geometry when the query leaves them out.
    CTvQueryDef def;
    // Naming a field limits the query to it, so the area and perimeter fields are absent and the
    // same names have to be measured on the geometry.
    def.m_aFields.Add("Name");
    EXPECT_EQ(EvaluateQuery(engine.regions, def, sql).ids, std::vector<long>{2});
    EXPECT_EQ(EvaluateQuery(engine.regions, def, "tvarea = 9 or tvperimeter = 4").ids, (std::vector<long>{1, 3}));
}

// ---------------------------------------------------------------------------
// DGN links
// ---------------------------------------------------------------------------
CDgnLink Link(long entity, long mslink)
{
    // Sets the two attributes on which the cases with letters select; the others stay as the
    // constructor of CDgnLink leaves them.
    CDgnLink l;
    l.m_lEntity = entity;
    l.m_lMslink = mslink;
    return l;
}

// Records with link lists of chosen shapes: two links, one, none, one with each attribute set, and
// 33. Field k is 0 throughout, so "k = 99" and "k = 1" are false for each record and leave the
// decision to the links.
CMemRecordset& Links()
{
    static const std::unique_ptr<CMemRecordset> rs = [] {
        auto p = std::make_unique<CMemRecordset>();
        CMemRecordset& r = *p;
        r.fields = {{"k", dbLong}, {"TvDgnLink", TV_FIELD_DGNLINKS}, {"Other", TV_FIELD_DGNLINKS}};
        auto add = [&r](long id, std::vector<CDgnLink> links) {
            MemRecord rec;
            rec.id = id;
            // Empty placeholders for the two link fields keep the values aligned with the fields;
            // GetFieldValue never hands them out.
            rec.values = {COleVariant(0L), COleVariant(), COleVariant()};
            for (CDgnLink& l : links)
                rec.links.Add(l);
            r.records.push_back(std::move(rec));
        };
        // Entity 3 and MSLINK 7 sit on different links here but on the same link in record 2.
        // "TvDgnLink[a].entity = 3 and TvDgnLink[a].mslink = 7" must therefore select 2 alone,
        // while two letters, or none, select both.
        add(1, {Link(3, 5), Link(4, 7)});
        add(2, {Link(3, 7)});
        add(3, {Link(1, 9)});
        add(4, {});
        // The numeric attributes all differ and the flags alternate, so a case that read a
        // neighbouring number would miss its value.
        CDgnLink all;
        all.m_nType = 11;
        all.m_nSize = 12;
        all.m_nLinkageClass = 13;
        all.m_bUser = TRUE;
        all.m_bModified = FALSE;
        all.m_bRemote = TRUE;
        all.m_bInfo = FALSE;
        all.m_lEntity = 14;
        all.m_lMslink = 15;
        all.m_lPrimaryUserID = 16;
        all.m_lSecondaryUserID = 17;
        add(5, {all});
        // 33 links: only the last, beyond the reach of a letter, has MSLINK 42.
        std::vector<CDgnLink> many(32, Link(0, 1));
        // A letter keeps its candidates in a mask of 32 bits, one for each link.
        // "TvDgnLink[a].mslink = 42" therefore finds nothing, while the number 33 and the plain
        // form both reach this link.
        many.push_back(Link(0, 42));
        add(6, many);
        return p;
    }();
    return *rs;
}

// A fixture of its own lets the same Case type run against Links() instead of Numbers().
class LinkConditionTest : public ::testing::TestWithParam<Case> {};

TEST_P(LinkConditionTest, SelectsByLinkAttributes)
{
    const Case& c = GetParam();
    const RunResult r = Evaluate(Links(), c.sql);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.ids, c.ids);
}

// In record 1, "k = 99 and TvDgnLink[q].entity = 4" is false at k, but the entity comparison still
// narrows q to the second link, whose MSLINK is 7, so the later test for 5 fails. With entity 3, q
// keeps the first link and the test holds. In "TvDgnLink[a].entity = 9 or (TvDgnLink[a].mslink =
// 5)" the group runs first, while a may still be any link, so record 1 is selected; without the
// parentheses the entity test empties a beforehand.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkConditionTest,
    ::testing::Values(
        // a numbered link; a record with fewer links is passed over
        Case{"TvDgnLink[2].mslink = 7", TRUE, {1}}, Case{"TvDgnLink[1] = 5", TRUE, {1}},
        Case{"tvdgnlink[1].MSLINK = 9", TRUE, {3}}, Case{"TvDgnLink[33].mslink = 42", TRUE, {6}},
        Case{"TvDgnLink[3].mslink <> 1 or k = 1", TRUE, {}},
        // any link of the list, on either side, and in a list
        Case{"TvDgnLink.mslink = 7", TRUE, {1, 2}}, Case{"7 = TvDgnLink.mslink", TRUE, {1, 2}},
        Case{"Other.mslink = 7", TRUE, {1, 2}}, Case{"TvDgnLink.mslink in (5, 9)", TRUE, {1, 3}},
        Case{"TvDgnLink.mslink = 42", TRUE, {6}}, Case{"TvDgnLink.entity = 3 and TvDgnLink.mslink = 7", TRUE, {1, 2}},
        Case{"TvDgnLink.mslink > k", TRUE, {1, 2, 3, 5, 6}},
        // a letter binds one and the same link
        Case{"TvDgnLink[a].entity = 3 and TvDgnLink[a].mslink = 7", TRUE, {2}},
        Case{"TvDgnLink[a].entity = 3 and TvDgnLink[b].mslink = 7", TRUE, {1, 2}},
        Case{"TvDgnLink[a].mslink = 42", TRUE, {}}, Case{"TvDgnLink[A].mslink = 9", TRUE, {3}},
        // a letter narrows even through "or": after a comparison no link
        // passes, the later ones see none
        Case{"TvDgnLink[a].entity = 9 or TvDgnLink[a].mslink = 5", TRUE, {}},
        // a group is evaluated when it closes, before the comparisons around it
        Case{"TvDgnLink[a].entity = 9 or (TvDgnLink[a].mslink = 5)", TRUE, {1}},
        // comparisons with a letter run even when the result is already known
        Case{"k = 99 and TvDgnLink[q].entity = 4 or TvDgnLink[q].mslink = 5", TRUE, {}},
        Case{"k = 99 and TvDgnLink[q].entity = 3 or TvDgnLink[q].mslink = 5", TRUE, {1}},
        // every attribute
        Case{"TvDgnLink[1].type = 11", TRUE, {5}}, Case{"TvDgnLink[1].Size = 12", TRUE, {5}},
        Case{"TvDgnLink[1].linkageclass = 13", TRUE, {5}}, Case{"TvDgnLink[1].user = 1", TRUE, {5}},
        Case{"TvDgnLink.modified = 0 and TvDgnLink.remote = 1", TRUE, {5}},
        Case{"TvDgnLink[1].info = 0 and TvDgnLink[1].entity = 14", TRUE, {5}},
        Case{"TvDgnLink[1].primaryuserid = 16 and TvDgnLink[1].SECONDARYUSERID = 17", TRUE, {5}},
        // errors
        Case{"TvDgnLink[1].colour = 1", FALSE, {}}, Case{"TvDgnLink.colour = 1", FALSE, {}},
        Case{"TvDgnLink[0].mslink = 1", FALSE, {}}, Case{"TvDgnLink[ab].mslink = 1", FALSE, {}},
        Case{"TvDgnLink[].mslink = 1", FALSE, {}}, Case{"TvDgnLink[1 = 1", FALSE, {}},
        Case{"TvDgnLink[1].mslink = TvDgnLink[2].mslink", FALSE, {}}, Case{"TvDgnLink = Other", FALSE, {}},
        Case{"TvDgnLink[a] = Other", FALSE, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// The helpers of the evaluation
// ---------------------------------------------------------------------------
class CExposedExplainer : public CTvSQLExplainer {
public:
    using CTvSQLExplainer::GetAlphaFlag;
    using CTvSQLExplainer::GetExpressionValue;
    using CTvSQLExplainer::GetValue;
    using CTvSQLExplainer::Operater;
    using CTvSQLExplainer::PopString;
    using CTvSQLExplainer::PushString;
    using CTvSQLExplainer::ReadDigit;
    using CTvSQLExplainer::SetAlphaFlag;
};

// The position of a word in this array is its key number, and Operater takes the same numbers: 3
// for "=" up to 8 for "<=". Moving an entry would change what those calls mean. Lookup ignores
// case, and an unknown, empty or null word gives -1.
TEST(SQLExplainerHelperTest, KeywordTable)
{
    CTvSQLExplainer e;
    const char* const keywords[] = {"not", "and", "or", "=", "<>", ">",  ">=", "<", "<=", "in",
                                    "+",   "-",   "*",  "/", "%",  "(",  ")",  "tvarea", "tvperimeter"};
    for (long i = 0; i < static_cast<long>(std::size(keywords)); ++i)
        EXPECT_EQ(e.FindKeyIndex(keywords[i]), i) << keywords[i];
    EXPECT_EQ(e.FindKeyIndex("AND"), 1);
    EXPECT_EQ(e.FindKeyIndex("TvArea"), 17);
    EXPECT_EQ(e.FindKeyIndex("=="), -1);
    EXPECT_EQ(e.FindKeyIndex(""), -1);
    EXPECT_EQ(e.FindKeyIndex(nullptr), -1);
}

// Expected answers of = <> > >= < <= for one pair.
struct OrderCase {
    double a, b;
    // In the order of keys 3 to 8, which the checks below follow.
    bool eq, ne, gt, ge, lt, le;
};

// The answers put the limit of equality between 5e-11 and 2e-10. The pair at 1e12 shows it to be
// absolute: a difference of 1 counts, however small beside the numbers. Equal infinities need
// care, since their difference is NaN, and a NaN operand satisfies "<>" and nothing else.
TEST(SQLExplainerHelperTest, ComparisonsAgreeWithTheToleranceOfEquality)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const OrderCase cases[] = {
        {0.10000000000001, 0.1, true, false, false, true, false, true},
        {0.1, 0.10000000000001, true, false, false, true, false, true},
        {1.0 + 5e-11, 1.0, true, false, false, true, false, true},
        {1.0 + 2e-10, 1.0, false, true, true, true, false, false},
        {1.0, 1.0 + 2e-10, false, true, false, false, true, true},
        {5, 5, true, false, false, true, false, true},
        {-3, 2, false, true, false, false, true, true},
        {1e12 + 1, 1e12, false, true, true, true, false, false},
        {inf, inf, true, false, false, true, false, true},
        {inf, 1e308, false, true, true, true, false, false},
        {-inf, -1e308, false, true, false, false, true, true},
        {nan, 1, false, true, false, false, false, false},
        {nan, nan, false, true, false, false, false, false},
    };
    CExposedExplainer e;
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(e.Operater(c.a, c.b, 3) != 0, c.eq);
        EXPECT_EQ(e.Operater(c.a, c.b, 4) != 0, c.ne);
        EXPECT_EQ(e.Operater(c.a, c.b, 5) != 0, c.gt);
        EXPECT_EQ(e.Operater(c.a, c.b, 6) != 0, c.ge);
        EXPECT_EQ(e.Operater(c.a, c.b, 7) != 0, c.lt);
        EXPECT_EQ(e.Operater(c.a, c.b, 8) != 0, c.le);
    }
    // Keys that are no comparison: connectors, "in", "+", "tvarea" and the -1 of a failed lookup.
    // The operands are equal, so a key wrongly treated as "=" would show up.
    for (int key : {0, 1, 2, 9, 10, 17, -1})
        EXPECT_FALSE(e.Operater(1, 1, key)) << key;
}

// Checks that the operators agree with each other instead of fixing their answers. That matters at
// 1e6, where neighbouring doubles are about 1.2e-10 apart: an offset of 1e-14 vanishes and one of
// 9e-11 is rounded up to a whole step.
TEST(SQLExplainerHelperTest, ExactlyOneOrderHoldsForEveryPair)
{
    CExposedExplainer e;
    const double base[] = {-1.0, 0.0, 1e-10, 0.1, 1.0, 1e6};
    // The offsets come in pairs of opposite sign on both sides of the tolerance: 9e-11 lies within
    // it, 2e-10 outside.
    const double offsets[] = {-1.0, -2e-10, -9e-11, -1e-14, 0.0, 1e-14, 9e-11, 2e-10, 1.0};
    for (double a : base) {
        for (double d : offsets) {
            const double b = a + d;
            const bool lt = e.Operater(a, b, 7), eq = e.Operater(a, b, 3), gt = e.Operater(a, b, 5);
            // The three bools add up as integers. A sum of 0 would mean a pair that no order fits,
            // a sum of 2 a pair that is equal and ordered at once.
            EXPECT_EQ(lt + eq + gt, 1) << a << " " << b;
            EXPECT_EQ(e.Operater(a, b, 6) != 0, gt || eq) << a << " " << b;
            EXPECT_EQ(e.Operater(a, b, 8) != 0, lt || eq) << a << " " << b;
            EXPECT_EQ(e.Operater(a, b, 4) != 0, !eq) << a << " " << b;
            // Swapping the operands must turn "<" into ">", so the tolerance has to work the same
            // in both directions.
            EXPECT_EQ(e.Operater(b, a, 5) != 0, lt) << a << " " << b;
        }
    }
}

// Bits 0 and 31 are the ends of the usable range and together give 0x80000001. Positions 32 and -1
// must be ignored when setting and read as FALSE, where a bare shift by such a count would be
// undefined.
TEST(SQLExplainerHelperTest, LinkMaskBits)
{
    CExposedExplainer e;
    unsigned long mask = 0;
    e.SetAlphaFlag(mask, 0, TRUE);
    e.SetAlphaFlag(mask, 31, TRUE);
    e.SetAlphaFlag(mask, 32, TRUE);
    e.SetAlphaFlag(mask, -1, TRUE);
    EXPECT_EQ(mask, 0x80000001UL);
    EXPECT_TRUE(e.GetAlphaFlag(mask, 31));
    EXPECT_FALSE(e.GetAlphaFlag(mask, 1));
    EXPECT_FALSE(e.GetAlphaFlag(0xFFFFFFFFFFFFFFFFUL, 32));
    EXPECT_FALSE(e.GetAlphaFlag(mask, -1));
    e.SetAlphaFlag(mask, 0, FALSE);
    EXPECT_EQ(mask, 0x80000000UL);
}

TEST(SQLExplainerHelperTest, ReadsNumbers)
{
    struct NumberCase {
        const char* text;
        int start;
        BOOL ok;
        const char* digits;
        // The position just past the number: 4 in "12.5)", where the parenthesis is next, and 6 in
        // "x=-  3", which is the length of the text.
        int end;
    };
    const NumberCase cases[] = {
        {"12.5)", 0, TRUE, "12.5", 4}, {"x=-  3", 2, TRUE, "-3", 6}, {"7.", 0, TRUE, "7.", 2},
        {"-.5 ", 0, TRUE, "-.5", 3},   {"1.2.3", 0, FALSE, "", 0},    {"-x", 0, FALSE, "", 0},
        {"-", 0, FALSE, "", 0},
    };
    for (const NumberCase& c : cases) {
        CExposedExplainer e;
        e.m_strSQL = c.text;
        int pos = c.start;
        CString digits;
        EXPECT_EQ(e.ReadDigit(e.m_strSQL.GetLength(), pos, digits), c.ok) << c.text;
        // After a failure neither the digits nor the position are checked, so a caller should not
        // rely on them.
        if (c.ok) {
            EXPECT_EQ(digits, CString(c.digits)) << c.text;
            EXPECT_EQ(pos, c.end) << c.text;
        }
    }
}

// The same variable is changed between the two pushes, and "#" must still come back after "@": the
// stack keeps the text as it was when pushed. Popping an empty stack returns FALSE, also after
// InitStack has thrown away what was left.
TEST(SQLExplainerHelperTest, Stack)
{
    CExposedExplainer e;
    CString s("#");
    e.PushString(s);
    s = "@";
    e.PushString(s);
    CString out;
    ASSERT_TRUE(e.PopString(out));
    EXPECT_EQ(out, CString("@"));
    ASSERT_TRUE(e.PopString(out));
    EXPECT_EQ(out, CString("#"));
    EXPECT_FALSE(e.PopString(out));
    e.PushString(s);
    e.InitStack();
    EXPECT_FALSE(e.PopString(out));
}

// Builds a token list as BuildSqlExpression would leave it, which lets a test feed the evaluation
// directly, including with the markers "#" and "@".
CStringArray Tokens(std::initializer_list<const char*> tokens)
{
    CStringArray a;
    for (const char* t : tokens)
        a.Add(t);
    return a;
}

TEST(SQLExplainerHelperTest, EvaluatesTokenListsOnTheCurrentRecord)
{
    CMemRecordset& rs = Numbers();
    // The recordset is shared and an earlier test may have left its cursor past the end, so it is
    // set before values are read.
    rs.MoveFirst();  // a = 1, b = 0, c = 0
    CExposedExplainer e;
    struct ListCase {
        CStringArray tokens;
        // 1 for true, 0 for false and -1 for an error.
        long value;
    };
    // "#" stands for a result already known to be true and "@" for false. They may be joined by
    // connectors but not compared, so "a = #" is an error. The case with OR and AND gives (1 or 0)
    // and 0, which is 0 on this record; if "and" ranked higher it would be 1.
    const ListCase cases[] = {
        {Tokens({}), 0},
        {Tokens({"#"}), 1},
        {Tokens({"@", "or", "#"}), 1},
        {Tokens({"#", "and", "@"}), 0},
        {Tokens({"a", "=", "1", "and", "#"}), 1},
        {Tokens({"a", "=", "1", "OR", "b", "=", "2", "AND", "c", "=", "3"}), 0},
        {Tokens({"a", "=", "1", "and"}), -1},
        {Tokens({"a", "=", "1", "xor", "#"}), -1},
        {Tokens({"a", "=", "#"}), -1},
        {Tokens({"name", "=", "1"}), -1},
    };
    for (const ListCase& c : cases) {
        CStringArray tokens;
        // Hands the evaluation a modifiable copy, since the cases themselves are const.
        tokens.Copy(c.tokens);
        EXPECT_EQ(e.GetExpressionValue(tokens, &rs, nullptr), c.value);
    }

    // GetValue evaluates one operand from pos and moves pos just past it. "a = 1" takes tokens 0
    // to 2 and leaves 3, the "or"; "b > 0" takes 4 to 6 and leaves 7; the marker "#" takes one
    // token, from 8 to 9.
    CStringArray tokens = Tokens({"a", "=", "1", "or", "b", ">", "0", "and", "#"});
    long pos = 0;
    EXPECT_EQ(e.GetValue(tokens, tokens.GetSize(), pos, &rs, nullptr), 1);
    EXPECT_EQ(pos, 3);
    pos = 4;
    EXPECT_EQ(e.GetValue(tokens, tokens.GetSize(), pos, &rs, nullptr), 0);
    EXPECT_EQ(pos, 7);
    pos = 8;
    EXPECT_EQ(e.GetValue(tokens, tokens.GetSize(), pos, &rs, nullptr), 1);
    EXPECT_EQ(pos, 9);
    pos = 4;
    // With a count of 6, just "b" and ">" are left from position 4, so the right side is missing
    // and the result is an error, not false.
    EXPECT_EQ(e.GetValue(tokens, 6, pos, &rs, nullptr), -1);  // the count cuts the comparison short

    // The measures come from the geometry handed in.
    CGeoRegion square;
    square.MakeRectRegion(CRect2D(0, 3, 3, 0));
    CStringArray area = Tokens({"tvarea", "=", "9", "and", "tvperimeter", "=", "12"});
    EXPECT_EQ(e.GetExpressionValue(area, &rs, &square), 1);
    // Without a geometry the measures hold for no value, which makes the condition false (0) and
    // not an error (-1). This is what lets a run pass over records that have none.
    EXPECT_EQ(e.GetExpressionValue(area, &rs, nullptr), 0);
}

}  // namespace
