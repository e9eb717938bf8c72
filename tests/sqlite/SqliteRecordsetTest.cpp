// The engine's recordset: the cursor, geometries handed out and taken in,
// field values and their types, searching and seeking, writing and deleting,
// and closing; records walked from the running statement and kept ones.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <functional>
#include <memory>
#include <string>

using tvtest::FilterIDs;
using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;

// gtest makes a new fixture for each TEST_F, so every test starts with an engine of its own and
// may change or delete records without troubling the others.
class RecordsetTest : public ::testing::Test {
protected:
    // Runs a filter query on a dataset; an empty filter takes all records. The caller gives the
    // recordset back with ReleaseRecordset. A null result is only noted as a failure and still
    // returned. Tests that want a recordset with no records pass " 1 < 0 ", which no record meets.
    CTvRecordset* Query(CDatasetVector* ds, const char* filter = "")
    {
        CTvQueryDef def;
        def.m_strFilter = filter;
        CTvRecordset* rs = ds->Query(def);
        EXPECT_NE(rs, nullptr);
        return rs;
    }

    TestEngine engine;
};

// The points have the IDs 1 to 5, so before the deletion position n holds ID n + 1. Before the
// first record and after the last the cursor has no record, and GetID gives -1.
TEST_F(RecordsetTest, CursorMovesOverTheRecords)
{
    CTvRecordset* rs = Query(engine.points);
    EXPECT_EQ(rs->GetID(), 1);  // the first record is current at once
    EXPECT_EQ(rs->IsBOF(), 0);
    rs->MovePrev();
    EXPECT_EQ(rs->IsBOF(), 1);
    EXPECT_EQ(rs->IsEOF(), 0);
    EXPECT_EQ(rs->GetID(), -1);
    rs->MovePrev();  // stays before the first
    rs->MoveNext();
    EXPECT_EQ(rs->GetID(), 1);
    rs->MoveLast();
    EXPECT_EQ(rs->GetID(), 5);
    rs->MoveNext();
    EXPECT_EQ(rs->IsEOF(), 1);
    rs->MoveNext();  // stays after the last
    rs->MovePrev();
    EXPECT_EQ(rs->GetID(), 5);

    // MoveTo counts from 0. Position 4 is the last of five records, anything from 5 on stands at
    // the end, and a negative position stands before the first.
    struct Case {
        long position;
        long id;
        bool eof;
        bool bof;
    } cases[] = {{0, 1, false, false}, {3, 4, false, false}, {4, 5, false, false},
                 {5, -1, true, false}, {99, -1, true, false}, {-1, -1, false, true}};
    for (const Case& c : cases) {
        rs->MoveTo(c.position);
        EXPECT_EQ(rs->GetID(), c.id) << c.position;
        EXPECT_EQ(rs->IsEOF() != 0, c.eof) << c.position;
        EXPECT_EQ(rs->IsBOF() != 0, c.bof) << c.position;
    }
    // Deleted records are passed over and not counted.
    rs->MoveTo(1);
    // Deletes ID 2. The cursor stays in the gap, so MoveNext goes to 3, and MovePrev from there
    // passes over the gap to 1.
    ASSERT_TRUE(rs->Delete());
    EXPECT_EQ(rs->GetRecordCount(), 4);
    EXPECT_EQ(rs->GetID(), -1);  // the current record is gone until the cursor moves
    rs->MoveNext();
    EXPECT_EQ(rs->GetID(), 3);
    rs->MovePrev();
    EXPECT_EQ(rs->GetID(), 1);
    // Positions now count the records 1, 3, 4 and 5 that are left, so position 1 is ID 3 and
    // position 3 is ID 5.
    rs->MoveTo(1);
    EXPECT_EQ(rs->GetID(), 3);
    rs->MoveTo(3);
    EXPECT_EQ(rs->GetID(), 5);
    rs->MoveFirst();
    EXPECT_EQ(tvtest::IDsOf(rs), (IDs{1, 3, 4, 5}));
    engine.points->ReleaseRecordset(rs);
}

// GetGeometry works on the caller's variable: it fills the object already there if the kind fits,
// swaps it for another if not, and empties the variable when there is no geometry. Whatever is
// left in the variable at the end belongs to the caller.
TEST_F(RecordsetTest, GetGeometryReusesOrReplacesTheCallersObject)
{
    CTvRecordset* rs = engine.Dataset("Attributes")->Query(CTvQueryDef());
    engine.table->ReleaseRecordset(rs);

    // A CAD dataset holds geometries of several kinds.
    CDatasetVector* cad = engine->CreateDatasetVector("Cad", CElemDatasetInfo::CAD, 0, CRect2D());
    std::unique_ptr<CElemGeometry> a(tvtest::MakePoint(1, 1)), b(tvtest::MakePoint(2, 2)),
        c(tvtest::MakeRect(0, 0, 1, 1));
    tvtest::AddRecord(cad, a.get());
    tvtest::AddRecord(cad, b.get());
    tvtest::AddRecord(cad, c.get());
    tvtest::AddRecord(cad, nullptr);

    rs = cad->Query(CTvQueryDef());
    // Must start as null, since a pointer that is not null is taken for an object to reuse or
    // free.
    CElemGeometry* geo = nullptr;
    ASSERT_TRUE(rs->GetGeometry(geo));
    // Kept only to compare addresses. It is not used after the third record, whose region replaces
    // and frees this point.
    CElemGeometry* first = geo;
    EXPECT_EQ(geo->GetType(), CTvElement::GeoPoint);
    rs->MoveNext();
    ASSERT_TRUE(rs->GetGeometry(geo));
    EXPECT_EQ(geo, first);  // same kind: the object is reused
    EXPECT_EQ(geo->GetBounds(), CRect2D(2, 2, 2, 2));
    rs->MoveNext();
    ASSERT_TRUE(rs->GetGeometry(geo));  // another kind: replaced (the old one freed)
    EXPECT_EQ(geo->GetType(), CTvElement::GeoRegion);
    EXPECT_EQ(geo->GetID(), 3);
    rs->MoveNext();
    EXPECT_FALSE(rs->GetGeometry(geo));  // no geometry: the variable is emptied
    EXPECT_EQ(geo, nullptr);
    rs->MoveNext();
    EXPECT_FALSE(rs->GetGeometry(geo));  // at the end
    cad->ReleaseRecordset(rs);

    // Only the first call fails. The second one, on the same record, succeeds, so a failed read
    // does not spoil the current record.
    engine.FailOperation("GetGeometry", 1);
    rs = cad->Query(CTvQueryDef());
    EXPECT_FALSE(rs->GetGeometry(geo));
    EXPECT_TRUE(rs->GetGeometry(geo));
    delete geo;
    cad->ReleaseRecordset(rs);
}

// GetGeometryDirect lends an object that the recordset owns. The test therefore never deletes it,
// and a pointer from before a move or a Close must not be used again.
TEST_F(RecordsetTest, LentGeometriesLastUntilTheCursorMoves)
{
    CTvRecordset* rs = Query(engine.lines);
    CElemGeometry* lent = nullptr;
    ASSERT_TRUE(rs->GetGeometryDirect(lent));
    EXPECT_EQ(lent->GetType(), CTvElement::GeoLine);
    CElemGeometry* again = nullptr;
    ASSERT_TRUE(rs->GetGeometryDirect(again));
    EXPECT_EQ(again, lent);  // the same loan while the record is current
    EXPECT_DOUBLE_EQ(lent->GetLength(), 1.0);
    rs->MoveNext();
    ASSERT_TRUE(rs->GetGeometryDirect(lent));  // a new loan for the new record
    EXPECT_DOUBLE_EQ(lent->GetLength(), 2.0);
    rs->Close();
    // Closing ends the loan. The call fails and also empties the variable, so the caller is not
    // left holding the old pointer.
    EXPECT_FALSE(rs->GetGeometryDirect(lent));
    EXPECT_EQ(lent, nullptr);
    engine.lines->ReleaseRecordset(rs);
}

TEST_F(RecordsetTest, GeometriesPassedInAreCopied)
{
    // Matches nothing, so the recordset starts empty and takes in only the records added below.
    CTvRecordset* rs = Query(engine.points, " 1 < 0 ");
    CGeoPoint working(CPoint2D(7, 7));
    const long first = rs->AddNew(&working, 0);
    EXPECT_EQ(first, 6);
    working.SetPoint(8, 8);  // the caller reuses its geometry at once
    ASSERT_TRUE(rs->Update());
    EXPECT_EQ(rs->AddNew(&working, 0), 7);
    ASSERT_TRUE(rs->Update());
    // The query itself found no records; the recordset can seek 7 because records added through it
    // become part of it.
    ASSERT_TRUE(rs->SeekID(7));
    ASSERT_TRUE(rs->Edit());
    working.SetPoint(9, 9);
    ASSERT_TRUE(rs->SetGeometry(&working));
    // Changed between SetGeometry and Update. If the recordset kept the pointer and read it only
    // at Update, (0, 0) would be stored instead of (9, 9).
    working.SetPoint(0, 0);
    ASSERT_TRUE(rs->Update());
    engine.points->ReleaseRecordset(rs);

    CTvQueryDef def;
    // Reads both records back through a new query, not from the recordset that wrote them.
    def.m_nQueryType = CTvQueryDef::QueryIDs;
    def.m_aIDs.Add(6);
    def.m_aIDs.Add(7);
    rs = engine.points->Query(def);
    CElemGeometry* geo = nullptr;
    ASSERT_TRUE(rs->GetGeometry(geo));
    // The point as it was at AddNew, not the (8, 8) it had been moved to by the time of Update.
    EXPECT_EQ(geo->GetBounds(), CRect2D(7, 7, 7, 7));
    rs->MoveNext();
    ASSERT_TRUE(rs->GetGeometry(geo));
    EXPECT_EQ(geo->GetBounds(), CRect2D(9, 9, 9, 9));
    delete geo;
    engine.points->ReleaseRecordset(rs);
}

// Values of one type are put into fields of another. A value that converts is stored in the
// field's own type; one that does not is refused and leaves the field as it was.
TEST_F(RecordsetTest, FieldValuesConvertToTheFieldTypes)
{
    CDatasetVector* ds = engine->CreateDatasetVector("Typed", CElemDatasetInfo::Tabular, 0, CRect2D());
    struct Field {
        const char* name;
        short type;
    } fields[] = {{"B", dbBoolean}, {"Y", dbByte},   {"I", dbInteger}, {"L", dbLong},   {"C", dbCurrency},
                  {"S", dbSingle},  {"D", dbDouble}, {"T", dbDate},    {"X", dbText},   {"M", dbMemo},
                  {"G", dbGUID},    {"F", dbFloat},  {"E", dbTextEx},  {"N", dbBinary}, {"O", dbLongBinary}};
    for (const Field& f : fields)
        ASSERT_TRUE(ds->CreateField(f.name, f.type, 0, 0)) << f.name;

    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_EQ(rs->AddNew(nullptr, 0), 1);
    // A true boolean reads back as -1, the VARIANT_TRUE of automation, whatever nonzero number was
    // put in.
    EXPECT_TRUE(rs->SetFieldValue("B", COleVariant(1L)));
    EXPECT_TRUE(rs->SetFieldValue("Y", CString("200")));
    // The refusal must leave the 200 set just before; the table below expects it. In the same way
    // "abc" must leave 123456 in L.
    EXPECT_FALSE(rs->SetFieldValue("Y", CString("300")));  // out of range
    // A fraction is rounded for an integer field: -5.4 is read back as -5.
    EXPECT_TRUE(rs->SetFieldValue("I", COleVariant(-5.4)));
    EXPECT_TRUE(rs->SetFieldValue("L", CString("123456")));
    EXPECT_FALSE(rs->SetFieldValue("L", CString("abc")));
    EXPECT_TRUE(rs->SetFieldValue("C", COleVariant(12.5)));
    EXPECT_TRUE(rs->SetFieldValue("S", COleVariant(1.5f)));
    EXPECT_TRUE(rs->SetFieldValue("D", CString("3.25")));
    EXPECT_TRUE(rs->SetFieldValue("T", COleVariant(COleDateTime(2020, 2, 29, 12, 0, 0))));
    EXPECT_TRUE(rs->SetFieldValue("X", COleVariant(42L)));  // a number into a text
    EXPECT_TRUE(rs->SetFieldValue("M", CString("长文本")));
    EXPECT_TRUE(rs->SetFieldValue("F", COleVariant(2.0)));
    EXPECT_TRUE(rs->SetFieldValue("E", CString("e")));
    CByteArray bytes;
    bytes.Add(1);
    // A zero in the middle shows that the bytes are not handled as text that ends at the first
    // zero; all three must come back.
    bytes.Add(0);
    bytes.Add(255);
    EXPECT_TRUE(rs->SetFieldValue("O", COleVariant(bytes)));
    EXPECT_FALSE(rs->SetFieldValue("Nope", COleVariant(1L)));  // a field the dataset lacks
    EXPECT_FALSE(rs->SetFieldValue("TvID", COleVariant(9L)));  // read-only
    ASSERT_TRUE(rs->Update());

    // The type that comes back is the field's and not that of the value put in: the long 42 in the
    // text field X returns as a string. G and N were never set and read as null, which the missing
    // text stands for.
    struct Expect {
        const char* name;
        VARTYPE vt;
        const char* text;
    } expect[] = {{"B", VT_BOOL, "-1"},  {"Y", VT_UI1, "200"},  {"I", VT_I2, "-5"},      {"L", VT_I4, "123456"},
                  {"C", VT_CY, "12.5"},  {"S", VT_R4, "1.5"},   {"D", VT_R8, "3.25"},    {"X", VT_BSTR, "42"},
                  {"M", VT_BSTR, "长文本"}, {"F", VT_R8, "2"},     {"E", VT_BSTR, "e"},     {"G", VT_NULL, nullptr},
                  {"N", VT_NULL, nullptr}};
    for (const Expect& e : expect) {
        COleVariant v;
        ASSERT_TRUE(rs->GetFieldValue(e.name, v)) << e.name;
        EXPECT_EQ(v.vt, e.vt) << e.name;
        if (e.text) {
            CString s;
            tv::VariantToText(v, s);
            EXPECT_EQ(s, CString(e.text)) << e.name;
        }
    }
    COleVariant v;
    ASSERT_TRUE(rs->GetFieldValue("T", v));
    EXPECT_EQ(v.vt, VT_DATE);
    EXPECT_EQ(COleDateTime(v.date).GetDay(), 29);
    ASSERT_TRUE(rs->GetFieldValue("O", v));
    CByteArray back;
    ASSERT_TRUE(tv::VariantToBytes(v, back));
    ASSERT_EQ(back.GetSize(), 3);
    EXPECT_EQ(back[2], 255);

    // Setting a field to null or empty clears it.
    ASSERT_TRUE(rs->Edit());
    COleVariant null;
    null.vt = VT_NULL;
    EXPECT_TRUE(rs->SetFieldValue("L", null));
    // A default COleVariant is VT_EMPTY, so both ways of saying "no value" are covered, VT_NULL on
    // L and this one on X.
    EXPECT_TRUE(rs->SetFieldValue("X", COleVariant()));
    ASSERT_TRUE(rs->Update());
    ASSERT_TRUE(rs->GetFieldValue("L", v));
    EXPECT_EQ(v.vt, VT_NULL);
    ds->ReleaseRecordset(rs);
    // Asks the store itself: the cleared fields are real NULLs and not 0 or an empty text, and Y
    // kept its value through an Edit that did not touch it.
    EXPECT_EQ(FilterIDs(ds, "L IS NULL AND X IS NULL AND Y = 200"), IDs{1});
}

// Setting and updating work only between AddNew or Edit and Update. Any move of the cursor ends
// that state and throws the pending values away, with no error until the next Update returns
// false.
TEST_F(RecordsetTest, WritingNeedsAddNewOrEdit)
{
    CTvRecordset* rs = Query(engine.points);
    // There is a current record, but no Edit or AddNew was called, so this and the two calls below
    // are refused.
    EXPECT_FALSE(rs->SetFieldValue("Name", CString("x")));
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(0, 0));
    EXPECT_FALSE(rs->SetGeometry(pt.get()));
    EXPECT_FALSE(rs->Update());

    // Moving away drops what was begun.
    ASSERT_TRUE(rs->Edit());
    EXPECT_TRUE(rs->SetFieldValue("Name", CString("lost")));
    rs->MoveNext();
    EXPECT_FALSE(rs->Update());
    ASSERT_GT(rs->AddNew(pt.get(), 0), 0);
    rs->MoveFirst();
    EXPECT_FALSE(rs->Update());
    engine.points->ReleaseRecordset(rs);
    // Neither the abandoned edit nor the abandoned new record reached the dataset.
    EXPECT_EQ(FilterIDs(engine.points, "Name = 'lost'"), IDs{});
    EXPECT_EQ(engine.points->GetObjectCount(), 5);

    // Edit needs a current record.
    tvtest::ErrorCapture errors;
    rs = Query(engine.points, " 1 < 0 ");
    EXPECT_FALSE(rs->Edit());
    // Edit tells two cases apart: 13197 for a recordset with no records, and 13198 further down
    // for a cursor past the last of several.
    EXPECT_TRUE(errors.Has(13197));
    EXPECT_FALSE(rs->Delete());
    engine.points->ReleaseRecordset(rs);

    rs = Query(engine.points);
    rs->MoveLast();
    rs->MoveNext();
    EXPECT_FALSE(rs->Edit());
    EXPECT_EQ(errors.Last().id, 13198u);
    // An AddNew that is never updated takes an ID but writes nothing.
    const long skipped = rs->AddNew(nullptr, 0);
    rs->Close();
    engine.points->ReleaseRecordset(rs);
    EXPECT_EQ(engine.points->GetObjectCount(), 5);
    // The number is not given out twice: the next record gets the ID after the skipped one, which
    // leaves a gap.
    EXPECT_EQ(tvtest::AddRecord(engine.points, nullptr), skipped + 1);
}

// Runs each write once with its operation made to fail and once more without. The failed run must
// report an error, leave names and counts alone and allow the recordset to be released; the second
// shows that nothing stays blocked. Each case has an engine of its own, so the changes of the
// second run do not reach the next case.
TEST(SqliteRecordsetFailures, WriteFailuresLeaveTheRecordsAsTheyWere)
{
    using Step = std::function<bool(CTvRecordset*, CGeoPoint*)>;
    // A step is true only if its whole chain goes through. The && stops at the first call that
    // fails, so Update is not reached after a failed Edit.
    const struct Case {
        const char* op;
        Step step;
    } cases[] = {
        {"AddNew", [](CTvRecordset* rs, CGeoPoint* pt) { return rs->AddNew(pt, 0) > 0 && rs->Update(); }},
        {"Edit", [](CTvRecordset* rs, CGeoPoint*) { return rs->Edit() && rs->Update(); }},
        {"SetFieldValue",
         [](CTvRecordset* rs, CGeoPoint*) { return rs->Edit() && rs->SetFieldValue("Name", CString("X")) && rs->Update(); }},
        {"SetGeometry", [](CTvRecordset* rs, CGeoPoint* pt) { return rs->Edit() && rs->SetGeometry(pt) && rs->Update(); }},
        {"Update",
         [](CTvRecordset* rs, CGeoPoint*) { return rs->Edit() && rs->SetFieldValue("Name", CString("X")) && rs->Update(); }},
        {"Delete", [](CTvRecordset* rs, CGeoPoint*) { return rs->Delete() != 0; }},
        {"DeleteAll", [](CTvRecordset* rs, CGeoPoint*) { return rs->DeleteAll() != 0; }},
        {"SeekID", [](CTvRecordset* rs, CGeoPoint*) { return rs->SeekID(2) && rs->Delete(); }},
    };
    for (const Case& c : cases) {
        TestEngine engine;
        tvtest::ErrorCapture errors;
        engine.FailOperation(c.op, 1);
        CTvRecordset* rs = engine.points->Query(CTvQueryDef());
        // The "SeekID" case has the seek in its step. Seeking here would use up the armed failure,
        // and the step would then succeed.
        if (std::string(c.op) != "SeekID") {
            ASSERT_TRUE(rs->SeekID(2));
        }
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(50, 50));
        EXPECT_FALSE(c.step(rs, pt.get())) << c.op;
        EXPECT_GE(errors.Count(), 1) << c.op;
        // The last error must come from the recordset itself, whichever operation failed.
        EXPECT_EQ(errors.Last().unit, CString("TvSqliteRecordset")) << c.op;
        engine.points->ReleaseRecordset(rs);
        EXPECT_EQ(engine.points->GetRecordsetCount(), 0) << c.op;
        // A record renamed to "X" no longer fits the pattern 'P_' and would be missing from the
        // list.
        EXPECT_EQ(FilterIDs(engine.points, "Name LIKE 'P_' AND TvSdriW < 10"), (IDs{1, 2, 3, 4, 5})) << c.op;
        EXPECT_EQ(engine.points->GetObjectCount(), 5) << c.op;
        // The failure was used up: the same steps go through now.
        rs = engine.points->Query(CTvQueryDef());
        rs->SeekID(2);
        // The same point serves both runs. It stays with the unique_ptr, as the recordset does not
        // take over what is passed to it.
        EXPECT_TRUE(c.step(rs, pt.get())) << c.op;
        engine.points->ReleaseRecordset(rs);
    }
}

TEST_F(RecordsetTest, DeleteAllDeletesOnlyTheRecordsetsRecords)
{
    // Matches the records 4 and 5, so that 1 to 3 are there to show that the others are spared.
    CTvRecordset* rs = Query(engine.points, "Value > 30");
    EXPECT_EQ(rs->GetRecordCount(), 2);
    ASSERT_TRUE(rs->DeleteAll());
    EXPECT_EQ(rs->GetRecordCount(), 0);
    EXPECT_EQ(rs->IsEOF(), 1);
    EXPECT_TRUE(rs->DeleteAll());  // nothing left: still fine
    engine.points->ReleaseRecordset(rs);
    EXPECT_EQ(FilterIDs(engine.points, ""), (IDs{1, 2, 3}));
    EXPECT_EQ(engine.points->GetObjectCount(), 3);
    CTvRecordset* inBounds = engine.points->QueryByBounds(CRect2D(0, 10, 10, 0), 3, FALSE);
    EXPECT_EQ(inBounds->GetRecordCount(), 3);  // the index forgot them too
    engine.points->ReleaseRecordset(inBounds);
}

// A search starts from the cursor or from an end and moves the cursor only when it finds
// something. A condition with no match and one that cannot be parsed both return false; only the
// latter is checked for an error, 13139.
TEST_F(RecordsetTest, FindAndSeek)
{
    CTvRecordset* rs = Query(engine.network);
    // The network code's walk: every arc that leaves or enters node 2.
    const CString cond = "TvFNode=2 or TvTNode=2";
    IDs found;
    rs->MoveFirst();
    // FindNext goes on from the current record, so the body must not move the cursor. It returns 0
    // after the last match, which ends the loop with the cursor still on arc 2.
    for (int ok = rs->FindFirst(cond); ok; ok = rs->FindNext(cond))
        found.push_back(rs->GetID());
    EXPECT_EQ(found, (IDs{1, 2}));
    EXPECT_EQ(rs->GetID(), 2);  // a failed search leaves the cursor
    EXPECT_TRUE(rs->FindLast("TvFNode >= 1"));
    EXPECT_EQ(rs->GetID(), 3);
    EXPECT_TRUE(rs->FindPrev("TvFNode >= 1"));
    EXPECT_EQ(rs->GetID(), 2);
    EXPECT_FALSE(rs->FindFirst("TvFNode = 99"));
    EXPECT_EQ(rs->GetID(), 2);
    // An empty condition fits every record, so this is the same as going to the first one.
    EXPECT_TRUE(rs->FindFirst(""));
    EXPECT_EQ(rs->GetID(), 1);
    tvtest::ErrorCapture errors;
    EXPECT_FALSE(rs->FindFirst("TvFNode ="));
    EXPECT_EQ(errors.Last().id, 13139u);

    // Searches see the recordset's own writes.
    ASSERT_TRUE(rs->SeekID(3));
    ASSERT_TRUE(rs->Edit());
    // Arc 3 now leaves node 2, so the walk that gave 1 and 2 before must give 1, 2 and 3.
    ASSERT_TRUE(rs->SetFieldValue("TvFNode", COleVariant(2L)));
    ASSERT_TRUE(rs->Update());
    found.clear();
    for (int ok = rs->FindFirst(cond); ok; ok = rs->FindNext(cond))
        found.push_back(rs->GetID());
    EXPECT_EQ(found, (IDs{1, 2, 3}));

    EXPECT_TRUE(rs->SeekID(1));
    EXPECT_EQ(rs->GetID(), 1);
    // A failed seek, like a failed search, leaves the cursor on its record.
    EXPECT_FALSE(rs->SeekID(42));
    EXPECT_EQ(rs->GetID(), 1);
    ASSERT_TRUE(rs->Delete());
    EXPECT_FALSE(rs->SeekID(1));
    engine.network->ReleaseRecordset(rs);

    // A search runs over the recordset's records only.
    rs = Query(engine.points, "Value > 20");
    // Value 10 is in the dataset but outside the filter of this recordset, so it must not be
    // found.
    EXPECT_FALSE(rs->FindFirst("Value = 10"));
    EXPECT_TRUE(rs->FindFirst("Value = 40"));
    EXPECT_EQ(rs->GetID(), 4);
    engine.points->ReleaseRecordset(rs);
}

TEST_F(RecordsetTest, FieldInfosDescribeTheColumns)
{
    CTvRecordset* rs = Query(engine.points);
    EXPECT_EQ(rs->GetFieldCount(), engine.points->GetFieldCount());
    CTvFieldInfos infos;
    ASSERT_TRUE(rs->GetFieldInfos(infos, 4));
    CTvFieldInfos dataset;
    engine.points->GetFieldInfos(dataset, FALSE, 4);
    // An ASSERT, because the loop below indexes both lists with the same number.
    ASSERT_EQ(infos.GetSize(), dataset.GetSize());
    for (int i = 0; i < infos.GetSize(); ++i) {
        EXPECT_EQ(infos[i].m_strName, dataset[i].m_strName);
        EXPECT_EQ(infos[i].IsTypeEqual(dataset[i]), 1);
        EXPECT_EQ(infos[i].IsSystemField(), dataset[i].IsSystemField());
    }
    CTvFieldInfo info;
    ASSERT_TRUE(rs->GetFieldInfo("score", info, 4));
    EXPECT_EQ(info.m_nType, dbDouble);
    // Index 0 is TvID, so system fields count among the columns. The L suffix makes the index a
    // long; a plain 0 could be taken for a null pointer, and so for a name, just as well.
    ASSERT_TRUE(rs->GetFieldInfo(0L, info, 4));
    EXPECT_EQ(info.m_strName, CString("TvID"));
    EXPECT_FALSE(rs->GetFieldInfo(99L, info, 4));
    EXPECT_FALSE(rs->GetFieldInfo("Nope", info, 4));
    COleVariant v;
    // A field may also be named with its dataset in front.
    ASSERT_TRUE(rs->GetFieldValue("Points.Name", v));
    rs->Close();
    EXPECT_EQ(rs->GetFieldCount(), 0);
    EXPECT_FALSE(rs->GetFieldInfos(infos, 4));
    engine.points->ReleaseRecordset(rs);
}

TEST_F(RecordsetTest, ComputeBoundsAndCanAppend)
{
    // Takes the points at 2, 3 and 4, whose union is left 2, top 4, right 4, bottom 2.
    CTvRecordset* rs = Query(engine.points, "Value >= 20 AND Value <= 40");
    CRect2D rc;
    double dMin = -1, dMax = -1;
    ASSERT_TRUE(rs->ComputeBounds(rc, dMin, dMax));
    EXPECT_EQ(rc, CRect2D(2, 4, 4, 2));  // points add up although each is degenerate
    EXPECT_EQ(rs->CanAppend(), 1);
    engine.points->ReleaseRecordset(rs);

    CDatasetVector* z = engine->CreateDatasetVector("Heights", CElemDatasetInfo::PointZ, 0, CRect2D());
    // The higher point comes first and the other is below zero, so a minimum that merely began at
    // 0 or kept the first height would be caught or confirmed here: the range must be -2 to 5.
    CGeoPointZ a(CPoint3D(0, 0, 5)), b(CPoint3D(1, 1, -2));
    tvtest::AddRecord(z, &a);
    tvtest::AddRecord(z, &b);
    rs = z->Query(CTvQueryDef());
    ASSERT_TRUE(rs->ComputeBounds(rc, dMin, dMax));
    EXPECT_DOUBLE_EQ(dMin, -2);
    EXPECT_DOUBLE_EQ(dMax, 5);
    z->ReleaseRecordset(rs);

    rs = Query(engine.points, " 1 < 0 ");
    // With no records there are no bounds to give, which counts as a failure and not as an empty
    // rectangle.
    EXPECT_FALSE(rs->ComputeBounds(rc, dMin, dMax));
    rs->Close();
    EXPECT_EQ(rs->CanAppend(), 0);
    // A failed AddNew returns a negative number in place of an ID, so callers have to test the
    // sign.
    EXPECT_LT(rs->AddNew(nullptr, 0), 0);
    engine.points->ReleaseRecordset(rs);
}

// Close leaves the object in being, and each call on it afterwards must return a plain failure.
// Only ReleaseRecordset gives it back to the dataset.
TEST_F(RecordsetTest, ClosedRecordsetsFailHarmlessly)
{
    CTvRecordset* rs = Query(engine.points);
    rs->Close();
    rs->Close();
    // Both ends are reported at once, so a loop that runs until either end stops before its first
    // step.
    EXPECT_EQ(rs->IsBOF(), 1);
    EXPECT_EQ(rs->IsEOF(), 1);
    EXPECT_EQ(rs->GetRecordCount(), 0);
    EXPECT_EQ(rs->GetID(), -1);
    // Moves have no result to check; they must do nothing on a recordset without records.
    rs->MoveFirst();
    rs->MoveNext();
    rs->MoveLast();
    rs->MovePrev();
    rs->MoveTo(2);
    EXPECT_FALSE(rs->SeekID(1));
    EXPECT_FALSE(rs->FindFirst("Value = 10"));
    COleVariant v;
    EXPECT_FALSE(rs->GetFieldValue(0L, v));
    CElemGeometry* geo = nullptr;
    EXPECT_FALSE(rs->GetGeometry(geo));
    EXPECT_FALSE(rs->Edit());
    EXPECT_FALSE(rs->Delete());
    EXPECT_FALSE(rs->DeleteAll());
    EXPECT_FALSE(rs->Update());
    EXPECT_TRUE(engine.points->ReleaseRecordset(rs));
    EXPECT_EQ(engine.points->GetObjectCount(), 5);
}

// The same steps on a recordset walked from its statement and on one that
// keeps its records (made so by moving to the last record and back first)
// give the same answers, for a plain, a bounds and a spatial query.
TEST(SqliteRecordsetStreaming, StreamedAndKeptRecordsAnswerAlike)
{
    using Log = std::vector<std::string>;
    using Script = std::function<void(CTvRecordset*, Log&)>;
    // Writes where the cursor stands as ID, the BOF and EOF flags, and name: "3/00/P3" on a
    // record, "-1/01/" at the end, where there is no name to read.
    auto state = [](CTvRecordset* rs, Log& log) {
        COleVariant name;
        CString text;
        if (rs->GetFieldValue("Name", name))
            tv::VariantToText(name, text);
        log.push_back(std::to_string(rs->GetID()) + "/" + std::to_string(rs->IsBOF()) + std::to_string(rs->IsEOF()) +
                      "/" + std::string(text.GetString()));
    };
    // Logs every record from the first on and then the count, which is asked for at the end of the
    // walk.
    auto walk = [state](CTvRecordset* rs, Log& log) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            state(rs, log);
        log.push_back("count " + std::to_string(rs->GetRecordCount()));
    };
    // Each script touches only the recordset and the log it is given, so the same steps can be run
    // on both kinds and the logs compared as text.
    const struct {
        const char* name;
        Script script;
    } scripts[] = {
        {"forward walk", [&](CTvRecordset* rs, Log& log) { walk(rs, log); }},
        {"count first",
         [&](CTvRecordset* rs, Log& log) {
             // Asking for the count before any move must not shift the cursor: the state logged
             // next has to be the first record still.
             log.push_back("count " + std::to_string(rs->GetRecordCount()));
             state(rs, log);
             rs->MoveNext();
             state(rs, log);
             walk(rs, log);
         }},
        {"backward moves",
         [&](CTvRecordset* rs, Log& log) {
             rs->MoveNext();
             rs->MoveNext();
             rs->MovePrev();
             state(rs, log);
             rs->MoveLast();
             state(rs, log);
             rs->MoveNext();
             state(rs, log);
             rs->MovePrev();
             state(rs, log);
             // For the plain query, with records 2 to 5, the four steps back from 5 pass 4, 3 and
             // 2 and end before the first. MoveNext must then give 2 again.
             rs->MovePrev();
             rs->MovePrev();
             rs->MovePrev();
             rs->MovePrev();
             state(rs, log);
             rs->MoveNext();
             state(rs, log);
         }},
        {"positions",
         [&](CTvRecordset* rs, Log& log) {
             // Jumps forward and back, past the end (9), before the first (-1), and twice to the
             // same position, which must not move the cursor on by one.
             for (long p : {3L, 1L, 9L, -1L, 0L, 2L, 2L}) {
                 rs->MoveTo(p);
                 state(rs, log);
             }
             rs->MoveNext();
             state(rs, log);
             rs->MoveTo(-1);
             rs->MoveNext();
             state(rs, log);
             rs->MoveFirst();
             state(rs, log);
         }},
        {"edit in the middle",
         [&](CTvRecordset* rs, Log& log) {
             // In the plain query this is ID 3. The state after Update must show the new name at
             // once, and the walk must go on from the same place.
             rs->MoveTo(1);
             log.push_back(std::to_string(rs->Edit()));
             log.push_back(std::to_string(rs->SetFieldValue("Name", CString("X"))));
             log.push_back(std::to_string(rs->Update()));
             state(rs, log);
             rs->MoveNext();
             state(rs, log);
             walk(rs, log);
         }},
        {"find and seek",
         [&](CTvRecordset* rs, Log& log) {
             log.push_back(std::to_string(rs->FindFirst("Value >= 30")));
             state(rs, log);
             log.push_back(std::to_string(rs->FindNext("Value >= 30")));
             state(rs, log);
             // Goes back from the second match, ID 4, to a record already passed. MoveNext must
             // then follow on from 2 and not from where the search stood.
             log.push_back(std::to_string(rs->SeekID(2)));
             state(rs, log);
             rs->MoveNext();
             state(rs, log);
         }},
        {"delete in the middle",
         [&](CTvRecordset* rs, Log& log) {
             rs->MoveTo(1);
             log.push_back(std::to_string(rs->Delete()));
             state(rs, log);
             rs->MoveNext();
             state(rs, log);
             // After the deletion positions count what is left: the plain query has 2, 4 and 5, so
             // position 1 is now ID 4.
             rs->MoveTo(1);
             state(rs, log);
             walk(rs, log);
         }},
        {"append",
         [&](CTvRecordset* rs, Log& log) {
             rs->MoveNext();
             // Lies inside the window and the region of the bounds and spatial queries, both of
             // which reach from 1.5 to 4.5.
             std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(3.5, 3.5));
             log.push_back(std::to_string(rs->AddNew(pt.get(), 0)));
             rs->SetFieldValue("Name", CString("New"));
             log.push_back(std::to_string(rs->Update()));
             state(rs, log);
             walk(rs, log);
             // The walk ended after the last record, so one step back is needed before there is a
             // record to delete.
             rs->MovePrev();
             state(rs, log);
             log.push_back(std::to_string(rs->Delete()));
             walk(rs, log);
         }},
    };
    std::unique_ptr<CGeoRegion> area(tvtest::MakeRect(1.5, 1.5, 4.5, 4.5));
    auto plain = [](CTvQueryDef& def) { def.m_strFilter = "Value > 10"; };
    auto bounds = [](CTvQueryDef& def) {
        def.m_nQueryType = CTvQueryDef::QueryBounds;
        def.m_rcBounds = CRect2D(1.5, 4.5, 4.5, 1.5);
    };
    auto spatial = [&area](CTvQueryDef& def) {
        def.m_nQueryType = static_cast<CTvQueryDef::QueryType>(18);  // contained by the region
        def.m_pGeometry = area.get();
        def.m_lOptions = 3;
    };
    const struct {
        const char* name;
        std::function<void(CTvQueryDef&)> make;
    } queries[] = {{"plain", plain}, {"bounds", bounds}, {"spatial", spatial}};

    for (const auto& q : queries) {
        for (const auto& sc : scripts) {
            Log logs[2];
            // Run 0 uses the recordset as the query gives it, run 1 after it has been made to keep
            // its records. Each has a fresh engine, because several scripts write to the dataset.
            for (int kept = 0; kept < 2; ++kept) {
                TestEngine engine;
                CTvQueryDef def;
                q.make(def);
                CTvRecordset* rs = engine.points->Query(def);
                // The region belongs to area, which serves the later runs too, so the definition
                // gives up its pointer once the query is made.
                def.m_pGeometry = nullptr;
                ASSERT_NE(rs, nullptr);
                if (kept) {
                    rs->MoveLast();
                    rs->MoveFirst();
                }
                sc.script(rs, logs[kept]);
                engine.points->ReleaseRecordset(rs);
                // Adds the IDs left in the dataset, so that two runs which look alike to the
                // recordset but store different things do not pass.
                logs[kept].push_back("ids " + ::testing::PrintToString(FilterIDs(engine.points, "")));
            }
            EXPECT_EQ(logs[0], logs[1]) << q.name << ": " << sc.name;
        }
    }
    // A few answers spelt out: the plain query's walk and positions.
    TestEngine engine;
    CTvQueryDef def;
    plain(def);
    CTvRecordset* rs = engine.points->Query(def);
    EXPECT_EQ(tvtest::IDsOf(rs), (IDs{2, 3, 4, 5}));
    EXPECT_EQ(rs->GetRecordCount(), 4);
    rs->MoveTo(2);
    EXPECT_EQ(rs->GetID(), 4);
    rs->MovePrev();
    EXPECT_EQ(rs->GetID(), 3);
    engine.points->ReleaseRecordset(rs);
}

// A recordset being walked keeps the records of its query while the
// dataset changes under it (records appended, changed and deleted through
// other recordsets, a field added, a rollback), and a walk that appends to
// the dataset it reads ends.
TEST(SqliteRecordsetStreaming, AWalkKeepsTheRecordsOfItsQuery)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    CTvRecordset* walk = ds->Query(CTvQueryDef());
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->GetID(), 1);
    // One record has been read and the cursor stands on the second, so the changes below come
    // while the rest of the walk is still ahead.
    walk->MoveNext();
    // Changes through another recordset while the walk stands at record 2.
    CTvRecordset* other = ds->Query(CTvQueryDef());
    ASSERT_TRUE(other->SeekID(4));
    ASSERT_TRUE(other->Edit());
    // The walk must still give "P4" for this record, and must still meet record 5, which is
    // deleted next: it answers from the time of its query.
    ASSERT_TRUE(other->SetFieldValue("Name", CString("Changed")));
    ASSERT_TRUE(other->Update());
    ASSERT_TRUE(other->SeekID(5));
    ASSERT_TRUE(other->Delete());
    ds->ReleaseRecordset(other);
    std::vector<CString> names;
    IDs ids;
    // Goes on from the current record with no MoveFirst, which is why the IDs begin at 2.
    for (; !walk->IsEOF(); walk->MoveNext()) {
        COleVariant v;
        CString s;
        walk->GetFieldValue("Name", v);
        tv::VariantToText(v, s);
        names.push_back(s);
        ids.push_back(walk->GetID());
        // Appending to the dataset being walked: the walk does not meet
        // what it appends.
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(9, 9));
        ASSERT_GT(tvtest::AddRecord(ds, pt.get(), "Appended"), 0);
    }
    EXPECT_EQ(ids, (IDs{2, 3, 4, 5}));
    EXPECT_EQ(names, (std::vector<CString>{"P2", "P3", "P4", "P5"}));
    ds->ReleaseRecordset(walk);

    // A field added and a rollback while recordsets are walked.
    ASSERT_TRUE(engine->BeginTrans());
    // Both walks begin inside the transaction, so the rollback comes while they are open.
    walk = ds->Query(CTvQueryDef());
    CTvRecordset* lines = engine.lines->Query(CTvQueryDef());
    // Changes the table under the open walk, which keeps the columns of its query and so has one
    // field fewer than the dataset.
    ASSERT_TRUE(ds->CreateField("Extra", dbLong, 4, 0));
    ASSERT_TRUE(engine->DeleteDataset("Regions"));
    // Taken before the rollback for comparison after it. It comes to 8: the four records left of
    // the first five and the four appended by the loop.
    const long n = walk->GetRecordCount();
    EXPECT_EQ(walk->GetFieldCount() + 1, ds->GetFieldCount());
    engine->Rollback();
    // The rollback takes back the field and the deleted dataset, yet both recordsets must still
    // give all their records.
    EXPECT_EQ(tvtest::IDsOf(walk).size(), static_cast<size_t>(n));
    EXPECT_EQ(tvtest::IDsOf(lines), (IDs{1, 2, 3}));
}
}  // namespace
