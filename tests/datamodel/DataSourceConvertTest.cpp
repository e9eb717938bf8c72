// The conversions of a data source, driven through the reference engine:
// labels to texts, points from coordinate fields and from table keys,
// location points, and the update of regions from the points inside them.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteInternal.h"

#include <cmath>
#include <memory>

using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;
using Names = CArray<CString, CString&>;
using Values = std::initializer_list<std::pair<const char*, COleVariant>>;

// Creates an empty dataset with bounds from 0 to 100 both ways; CRect2D takes left, top, right,
// bottom, and top is the larger y. A failure is recorded but doesn't stop the test. Callers don't
// delete the returned pointer.
CDatasetVector* Make(TestEngine& engine, const char* name, CElemDatasetInfo::Type type)
{
    CDatasetVector* p = engine->CreateDatasetVector(name, type, 0, CRect2D(0, 100, 100, 0));
    EXPECT_NE(p, nullptr) << name;
    return p;
}

// A size of 0 picks a default: 30 for text, 8 for other types. The ASSERT leaves only this helper,
// so a failed field does not end the calling test.
void Field(CDatasetVector* ds, const char* name, short type, long size = 0)
{
    if (size == 0)
        size = (type == dbText) ? 30 : 8;
    ASSERT_TRUE(ds->CreateField(name, type, size, 0)) << name;
}

// Appends one record and returns its ID, or -1 if the query, AddNew or Update fails. It takes
// ownership of the geometry and frees it on return, so a caller must not use it afterwards; a null
// geometry makes a record without one.
long Add(CDatasetVector* ds, CElemGeometry* g, Values values = {})
{
    std::unique_ptr<CElemGeometry> owned(g);
    CTvQueryDef none;
    // No record meets this condition, so the recordset opens empty and serves only for appending.
    none.m_strFilter = "1 < 0";
    CTvRecordset* rs = ds->Query(none);
    if (!rs)
        return -1;
    long id = rs->AddNew(g, 0);
    if (id >= 0) {
        // Field values belong between AddNew and Update, which writes the record.
        for (const auto& v : values)
            EXPECT_TRUE(rs->SetFieldValue(CString(v.first), v.second)) << v.first;
        if (!rs->Update())
            id = -1;
    }
    // Reached whether or not the record was written; many tests later check that no recordset is
    // left open.
    ds->ReleaseRecordset(rs);
    return id;
}

// Every record: its geometry and the value of one field, in TvID order.
struct Row {
    long id;
    // Makes Row movable but not copyable, hence the std::move when it is put in the list.
    std::unique_ptr<CElemGeometry> geo;
    COleVariant value;
};

// Reads the dataset back through a fresh query, so the tests see what was stored and not what was
// passed in. Without a field name the values stay empty.
std::vector<Row> Rows(CDatasetVector* ds, const char* field = nullptr)
{
    std::vector<Row> out;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        Row r;
        r.id = rs->GetID();
        // GetGeometry hands out an object the caller has to free; the row takes it over at once.
        CElemGeometry* g = nullptr;
        rs->GetGeometry(g);
        r.geo.reset(g);
        if (field)
            rs->GetFieldValue(CString(field), r.value);
        out.push_back(std::move(r));
    }
    ds->ReleaseRecordset(rs);
    return out;
}

CString Text(const CElemGeometry* g)
{
    const auto* t = dynamic_cast<const CGeoText*>(g);
    return t ? t->GetText() : CString("<none>");
}

// Anything but a point gives (-1e9, -1e9), far from all test data, so a comparison fails instead
// of crashing.
CPoint2D PointOf(const CElemGeometry* g)
{
    CPoint2D p(-1e9, -1e9);
    if (const auto* pt = dynamic_cast<const CGeoPoint*>(g))
        pt->GetPoint(p);
    return p;
}

// Gives -999 for an empty, null or unconvertible value. An expected 0.0 therefore proves that a
// zero was stored.
double DoubleOf(const COleVariant& v)
{
    VARIANT d;
    VariantInit(&d);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || VariantChangeType(&d, &v, 0, VT_R8) != S_OK)
        return -999.0;
    return d.dblVal;
}

bool IsEmptyValue(const COleVariant& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

// An absent value and an empty text both come out as "". Tests that must tell them apart use
// IsEmptyValue.
CString TextOf(const COleVariant& v)
{
    CString s;
    if (!IsEmptyValue(v))
        tv::VariantToText(v, s);
    return s;
}

// Width and height are equal and differ from the 5.0 expected where the size is fitted.
CTvTextStyle Style(double height = 2.0)
{
    CTvTextStyle s;
    s.SetFontName("Song");
    s.SetFontHeight(height);
    s.SetFontWidth(height);
    return s;
}

CDatasetVector* Texts(TestEngine& engine, const char* name = "Labels")
{
    CDatasetVector* t = Make(engine, name, CElemDatasetInfo::Text);
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// LabelToText
// ---------------------------------------------------------------------------
TEST(DataSourceConvert, LabelTextsByFieldType)
{
    // Each case makes one point at (3,4) with one field and compares the label it yields. Whole
    // numbers drop the decimal point but keep their own zeros (100.0 gives "100"), dates are
    // joined with " : ", and text is trimmed.
    struct Case {
        const char* what;
        short type;
        COleVariant value;
        const char* text;
    } cases[] = {
        {"double 12.5", dbDouble, COleVariant(12.5), "12.5"},
        {"double 3.0", dbDouble, COleVariant(3.0), "3"},
        {"double 0.0", dbDouble, COleVariant(0.0), "0"},
        {"double 100.0", dbDouble, COleVariant(100.0), "100"},
        {"single 2.0", dbSingle, COleVariant(2.0f), "2"},
        {"single 0.25", dbSingle, COleVariant(0.25f), "0.25"},
        {"date", dbDate, COleVariant(COleDateTime(2008, 5, 12, 0, 0, 0)), "2008 : 5 : 12"},
        {"memo", dbMemo, COleVariant(CString("memo")), ""},
        {"boolean", dbBoolean, COleVariant(short(-1), VT_BOOL), "True"},
        {"long", dbLong, COleVariant(-42L), "-42"},
        {"byte", dbByte, COleVariant(BYTE(200)), "200"},
        {"currency", dbCurrency, COleVariant(COleCurrency(3, 2500)), "3.25"},
        {"text", dbText, COleVariant(CString("  Main Street ")), "Main Street"},
        {"null", dbLong, COleVariant(), ""},
    };
    for (const Case& c : cases) {
        // A new engine for each case, as the dataset names repeat and the field type changes.
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* pts = Make(engine, "Pts", CElemDatasetInfo::Point);
        Field(pts, "L", c.type);
        Add(pts, tvtest::MakePoint(3, 4), {{"L", c.value}});
        CDatasetVector* texts = Texts(engine);
        CTvTextStyle style = Style();
        Names none;
        // The field was created as "L" and is asked for as "l": field names match in any case.
        ASSERT_EQ(engine->LabelToText(pts, texts, "l", &style, FALSE, none, FALSE), 1) << c.what;
        std::vector<Row> rows = Rows(texts);
        // Even an empty label, as from a memo or a null, still makes a text record.
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(Text(rows[0].geo.get()), CString(c.text)) << c.what;
        EXPECT_EQ(static_cast<CGeoText*>(rows[0].geo.get())->GetAnchorPoint(), CPoint2D(3, 4)) << c.what;
    }
}

TEST(DataSourceConvert, LabelsAtCentresWithFittedSizesAndCopiedFields)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* regions = Make(engine, "Parcels", CElemDatasetInfo::Region);
    Field(regions, "Name", dbText);
    Field(regions, "Owner", dbText);
    // The centre of this 40 by 10 rectangle is (20,5), where the label must be anchored.
    Add(regions, tvtest::MakeRect(0, 0, 40, 10), {{"Name", COleVariant(CString("A"))}, {"Owner", COleVariant(CString("Li"))}});
    CDatasetVector* texts = Texts(engine);
    Field(texts, "Owner", dbText);
    CTvTextStyle style = Style();
    style.SetFixedSize(TRUE);
    style.SetAlign(4);
    Names copy;
    // No dataset has "Missing": a field name that can't be copied is passed over, and the call
    // still returns 1.
    CString owner("Owner"), missing("Missing");
    copy.Add(owner);
    copy.Add(missing);
    // Text already in the description must stay; the origin of the labels is added behind it.
    texts->SetDescription("Made by hand. ");
    ASSERT_EQ(engine->LabelToText(regions, texts, "Name", &style, TRUE, copy, FALSE), 1);
    std::vector<Row> rows = Rows(texts, "Owner");
    ASSERT_EQ(rows.size(), 1u);
    const auto* t = static_cast<CGeoText*>(rows[0].geo.get());
    EXPECT_EQ(t->GetText(), CString("A"));
    EXPECT_EQ(t->GetAnchorPoint(), CPoint2D(20, 5));
    CTvTextStyle made;
    t->GetTextStyle(made);
    // The style passed in asks for 2.0, so 5.0 shows that the size was fitted to the region. The
    // fixed-size flag and the alignment are carried over as given.
    EXPECT_EQ(made.GetFontHeight(), 5.0);
    EXPECT_EQ(made.GetFontWidth(), 5.0);
    EXPECT_TRUE(made.IsFixedSize());
    EXPECT_EQ(made.GetAlign(), 4u);
    EXPECT_EQ(TextOf(rows[0].value), CString("Li"));
    EXPECT_EQ(texts->GetDescription(), "Made by hand. From:" + engine->GetName() + "->Parcels->Name");
    EXPECT_EQ(regions->GetRecordsetCount(), 0);
    EXPECT_EQ(texts->GetRecordsetCount(), 0);
}

TEST(DataSourceConvert, LabelArgumentsAndMissingField)
{
    TestEngine engine;
    CDatasetVector* texts = Texts(engine);
    CTvTextStyle style = Style();
    Names none;
    // Refused with 0 are, in turn, a missing style, a target that doesn't hold texts, a missing
    // source and a source without geometry.
    EXPECT_EQ(engine->LabelToText(engine.points, texts, "Name", nullptr, FALSE, none, FALSE), 0);
    EXPECT_EQ(engine->LabelToText(engine.points, engine.lines, "Name", &style, FALSE, none, FALSE), 0);
    EXPECT_EQ(engine->LabelToText(nullptr, texts, "Name", &style, FALSE, none, FALSE), 0);
    EXPECT_EQ(engine->LabelToText(engine.table, texts, "Name", &style, FALSE, none, FALSE), 0);
    // A label field the source lacks: 1, nothing written, description kept.
    EXPECT_EQ(engine->LabelToText(engine.points, texts, "Missing", &style, FALSE, none, FALSE), 1);
    EXPECT_TRUE(Rows(texts).empty());
    EXPECT_TRUE(texts->GetDescription().IsEmpty());
    // Lines and the network's edges get their labels too.
    EXPECT_EQ(engine->LabelToText(engine.network, texts, "Name", &style, FALSE, none, FALSE), 1);
    // The target was empty until now, so all three texts come from the network.
    EXPECT_EQ(Rows(texts).size(), 3u);
}

TEST(DataSourceConvert, LabelProgressAndCancel)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* pts = Make(engine, "Pts", CElemDatasetInfo::Point);
    Field(pts, "N", dbLong);
    // Four records make each step 25 percent, which gives the positions expected below.
    for (long i = 1; i <= 4; ++i)
        Add(pts, tvtest::MakePoint(i, i), {{"N", COleVariant(i)}});
    CDatasetVector* texts = Texts(engine);
    CTvTextStyle style = Style();
    Names none;
    {
        // The inner block ends this recorder before the one for the cancelled run is made.
        tvtest::ProgressRecorder progress;
        ASSERT_EQ(engine->LabelToText(pts, texts, "N", &style, FALSE, none, TRUE), 1);
        EXPECT_EQ(progress.Positions(), std::vector<int>({0, 25, 50, 75, 100}));
        ASSERT_FALSE(progress.Messages().empty());
        EXPECT_EQ(progress.Messages().back(), CString("已处理了(4/4)条记录"));
        ASSERT_FALSE(progress.Titles().empty());
        EXPECT_EQ(progress.Titles()[0], CString("正在处理..."));
    }
    // A cancel after the second record: two texts, the datasets closed again
    // and the description unchanged.
    CDatasetVector* more = Texts(engine, "More");
    // Both datasets are closed beforehand: the call has to open them itself and leave them closed
    // again.
    more->Close();
    pts->Close();
    tvtest::ProgressRecorder progress;
    progress.CancelAfterPositions(2);
    // A cancel returns 0 but takes nothing back; the finished texts stay in the dataset.
    EXPECT_EQ(engine->LabelToText(pts, more, "N", &style, FALSE, none, TRUE), 0);
    EXPECT_FALSE(pts->IsOpen());
    EXPECT_FALSE(more->IsOpen());
    // Opened again here because the cancelled call left the dataset closed.
    more->Open();
    EXPECT_EQ(Rows(more).size(), 2u);
    EXPECT_TRUE(more->GetDescription().IsEmpty());
}

// ---------------------------------------------------------------------------
// CreatePoints
// ---------------------------------------------------------------------------
namespace {

// A table of the fields TvID, TvUserID, X, Y, Name.
CDatasetVector* CoordinateTable(TestEngine& engine, short xType, short yType)
{
    // The two coordinate types are chosen by each test, because text is parsed, doubles are used
    // directly and currency is not accepted. The ID field is created by hand.
    CDatasetVector* t = Make(engine, "Coords", CElemDatasetInfo::Tabular);
    Field(t, "TvUserID", dbLong);
    Field(t, "X", xType);
    Field(t, "Y", yType);
    Field(t, "Name", dbText);
    return t;
}

}  // namespace

TEST(DataSourceConvert, PointsFromCoordinateFields)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* t = CoordinateTable(engine, dbText, dbDouble);
    Add(t, nullptr, {{"TvUserID", COleVariant(11L)}, {"X", COleVariant(CString("116.8"))}, {"Y", COleVariant(39.9)},
                     {"Name", COleVariant(CString("Beijing"))}});
    // Spaces around the number and an exponent are accepted: -2.5e1 is -25.
    Add(t, nullptr, {{"X", COleVariant(CString(" -2.5e1 "))}, {"Y", COleVariant(1.0)}});
    // A text has to be a finite decimal number from end to end. "12abc" is not cut to 12, and
    // hexadecimal, nan and inf are refused although strtod would read them.
    for (const char* bad : {"abc", "12abc", "0x10", "nan", "inf", ""})
        Add(t, nullptr, {{"X", COleVariant(CString(bad))}, {"Y", COleVariant(1.0)}});
    Add(t, nullptr, {{"X", COleVariant(CString("1"))}});  // no Y value
    // Nine records went in and two have usable coordinates. The result is the number of points
    // made, and bad records are skipped without ending the call.
    EXPECT_EQ(engine->CreatePoints(t, "x", "y", "Cities", FALSE), 2);
    CDatasetVector* cities = engine.Dataset("Cities");
    ASSERT_NE(cities, nullptr);
    std::vector<Row> rows = Rows(cities, "Name");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(PointOf(rows[0].geo.get()), CPoint2D(116.8, 39.9));
    EXPECT_EQ(TextOf(rows[0].value), CString("Beijing"));
    EXPECT_EQ(PointOf(rows[1].geo.get()), CPoint2D(-25, 1));
    // Exactly the one text field is copied, and it allows a zero length.
    CTvFieldInfos user;
    cities->GetFieldInfos(user, TRUE, 4);
    ASSERT_EQ(user.GetSize(), 1);
    EXPECT_EQ(user[0].m_strName, CString("Name"));
    EXPECT_TRUE(user[0].m_bAllowZeroLength);
    // The bounds fit the two points: x from -25 to 116.8, y from 1 to 39.9, with the larger y as
    // top.
    EXPECT_EQ(cities->GetBounds(), CRect2D(-25, 39.9, 116.8, 1));
    EXPECT_EQ(t->GetRecordsetCount(), 0);
    EXPECT_EQ(cities->GetRecordsetCount(), 0);
}

TEST(DataSourceConvert, CreatePointsFailures)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Currency coordinates give no points: an empty dataset and 0.
    CDatasetVector* t = CoordinateTable(engine, dbCurrency, dbDouble);
    Add(t, nullptr, {{"X", COleVariant(COleCurrency(1, 0))}, {"Y", COleVariant(1.0)}});
    // 0 is returned both when no record gave a point and when the call was refused; only the
    // presence of the dataset tells the two apart.
    EXPECT_EQ(engine->CreatePoints(t, "X", "Y", "Money", FALSE), 0);
    ASSERT_NE(engine.Dataset("Money"), nullptr);
    EXPECT_TRUE(Rows(engine.Dataset("Money")).empty());
    // A taken name: 0 and nothing made.
    const long before = engine->GetDatasetCount();
    EXPECT_EQ(engine->CreatePoints(t, "X", "Y", "Money", FALSE), 0);
    EXPECT_EQ(engine->GetDatasetCount(), before);
    // A coordinate field the table lacks.
    EXPECT_EQ(engine->CreatePoints(t, "X", "Z", "NoZ", FALSE), 0);
    // The fields are checked before the dataset is created, so a refusal leaves nothing behind.
    EXPECT_EQ(engine.Dataset("NoZ"), nullptr);
    EXPECT_EQ(engine->CreatePoints(nullptr, "X", "Y", "Null", FALSE), 0);
}

TEST(DataSourceConvert, CreatePointsProgressAndCancel)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* t = CoordinateTable(engine, dbDouble, dbDouble);
    CTvQueryDef none;
    none.m_strFilter = "1 < 0";
    // One recordset takes all 200 records, where Add would open and release one for each.
    CTvRecordset* rs = t->Query(none);
    for (int i = 0; i < 200; ++i) {
        rs->AddNew(nullptr, 0);
        rs->SetFieldValue(CString("X"), COleVariant(double(i)));
        rs->SetFieldValue(CString("Y"), COleVariant(double(i)));
        rs->Update();
    }
    t->ReleaseRecordset(rs);
    {
        tvtest::ProgressRecorder progress;
        EXPECT_EQ(engine->CreatePoints(t, "X", "Y", "Grid", TRUE), 200);
        ASSERT_FALSE(progress.Messages().empty());
        EXPECT_EQ(progress.Messages().back(), CString("已处理了(200/200)条记录"));
        EXPECT_EQ(progress.Positions().back(), 100);
    }
    tvtest::ProgressRecorder progress;
    progress.CancelAfterPositions(3);
    // The cancelled call returns 0 and not 3, though its three points remain. The recordsets must
    // be released on this way out too, as the last two checks show.
    EXPECT_EQ(engine->CreatePoints(t, "X", "Y", "Part", TRUE), 0);
    ASSERT_NE(engine.Dataset("Part"), nullptr);
    EXPECT_EQ(Rows(engine.Dataset("Part")).size(), 3u);
    EXPECT_EQ(t->GetRecordsetCount(), 0);
    EXPECT_EQ(engine.Dataset("Part")->GetRecordsetCount(), 0);
}

// ---------------------------------------------------------------------------
// Geocode
// ---------------------------------------------------------------------------
TEST(DataSourceConvert, GeocodeByKeys)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* table = Make(engine, "Shops", CElemDatasetInfo::Tabular);
    Field(table, "TvUserID", dbLong);
    Field(table, "Kind", dbText);
    Field(table, "Code", dbText);  // the key, at position 3: copied too
    // Two table rows share the key A. The first one wins, so "bakery" is expected and "second A"
    // must not appear.
    Add(table, nullptr, {{"Kind", COleVariant(CString("bakery"))}, {"Code", COleVariant(CString("A"))}});
    Add(table, nullptr, {{"Kind", COleVariant(CString("second A"))}, {"Code", COleVariant(CString("A"))}});
    Add(table, nullptr, {{"Kind", COleVariant(CString("unmatched"))}, {"Code", COleVariant(CString("Z"))}});
    CDatasetVector* parcels = Make(engine, "Parcels", CElemDatasetInfo::Region);
    Field(parcels, "Code", dbText);
    // Two regions carry the key A and each gets its own point. The region with B and the table row
    // with Z have no partner and yield nothing.
    Add(parcels, tvtest::MakeRect(0, 0, 2, 2), {{"Code", COleVariant(CString("A"))}});
    Add(parcels, tvtest::MakeRect(10, 0, 14, 2), {{"Code", COleVariant(CString("A"))}});
    Add(parcels, tvtest::MakeRect(20, 0, 22, 2), {{"Code", COleVariant(CString("B"))}});
    // The names "code" and "CODE" both find the field Code. The result counts points, one for each
    // matched region.
    EXPECT_EQ(engine->Geocode(table, "code", parcels, "CODE", "Located", 0.0), 2);
    CDatasetVector* located = engine.Dataset("Located");
    ASSERT_NE(located, nullptr);
    std::vector<Row> rows = Rows(located, "Kind");
    ASSERT_EQ(rows.size(), 2u);
    // Points lie at the centres of the regions: x from 10 to 14 and y from 0 to 2 give (12,1).
    EXPECT_EQ(PointOf(rows[0].geo.get()), CPoint2D(1, 1));
    EXPECT_EQ(PointOf(rows[1].geo.get()), CPoint2D(12, 1));
    for (const Row& r : rows)
        EXPECT_EQ(TextOf(r.value), CString("bakery"));
    CTvFieldInfo code;
    EXPECT_TRUE(located->GetFieldInfo(CString("Code"), code, 4));
    // The spatial index is asked for with kind 0, level 0.
    const auto& requests = tv::sqlite::SourceInternals::GetIndexRequests(*engine.Source());
    ASSERT_FALSE(requests.empty());
    // Only the last request is examined; earlier ones play no part here.
    const TvSpatialIndexInfo& info = requests.back();
    EXPECT_EQ(info.nType, 0);
    EXPECT_EQ(info.nLevel, 0);
    EXPECT_EQ(info.dExtraParam, 1.0);
    EXPECT_EQ(info.nExtraParam, 1);
    EXPECT_EQ(info.dGridSize1, 0.0);
    EXPECT_EQ(table->GetRecordsetCount(), 0);
    EXPECT_EQ(parcels->GetRecordsetCount(), 0);
}

TEST(DataSourceConvert, GeocodeRefusals)
{
    TestEngine engine;
    CDatasetVector* table = Make(engine, "Codes", CElemDatasetInfo::Tabular);
    // A Long key: it can be matched with the Value field of the points but not with their Name,
    // which is text.
    Field(table, "K", dbLong);
    // Long against Text: 0 and nothing made.
    EXPECT_EQ(engine->Geocode(table, "K", engine.points, "Name", "Out1", 0.0), 0);
    EXPECT_EQ(engine.Dataset("Out1"), nullptr);
    // The table must be tabular, the geo dataset spatial.
    EXPECT_EQ(engine->Geocode(engine.points, "Name", engine.points, "Name", "Out2", 0.0), 0);
    // Refused in turn are a second dataset without geometry, a key field the table lacks and an
    // output name already in use.
    EXPECT_EQ(engine->Geocode(table, "K", engine.table, "Value", "Out3", 0.0), 0);
    EXPECT_EQ(engine->Geocode(table, "Missing", engine.points, "Value", "Out4", 0.0), 0);
    EXPECT_EQ(engine->Geocode(table, "K", engine.points, "Value", "Points", 0.0), 0);  // taken name
    EXPECT_EQ(engine.Dataset("Out4"), nullptr);
    // A matching key type makes the dataset, even without a match.
    EXPECT_EQ(engine->Geocode(table, "K", engine.points, "Value", "Out5", 0.0), 0);
    // The table has no rows, so the result is 0 just as for a refusal. That the dataset exists is
    // what shows the call went through.
    EXPECT_NE(engine.Dataset("Out5"), nullptr);
}

// ---------------------------------------------------------------------------
// CreateLocPoints
// ---------------------------------------------------------------------------
TEST(DataSourceConvert, LocationPointsAtCentres)
{
    TestEngine engine;
    // The result is 1 for success, not a count: three points are made.
    ASSERT_EQ(engine->CreateLocPoints(engine.regions, "Centres", FALSE), 1);
    CDatasetVector* centres = engine.Dataset("Centres");
    ASSERT_NE(centres, nullptr);
    std::vector<Row> rows = Rows(centres, "Name");
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Region i is a square of side i + 1 whose left edge is at ten times its side. For i = 1
        // the side is 2, x runs from 20 to 22, and the centre is (21,1).
        const double side = i + 1;
        EXPECT_EQ(PointOf(rows[i].geo.get()), CPoint2D(10 * side + side / 2, side / 2));
        CString name;
        name.Format("R%d", i + 1);
        EXPECT_EQ(TextOf(rows[i].value), name);
    }
    EXPECT_EQ(centres->GetRecordsetCount(), 0);
}

TEST(DataSourceConvert, LocationPointsFailures)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Only system fields: nothing to carry, no dataset.
    CDatasetVector* bare = Make(engine, "Bare", CElemDatasetInfo::Point);
    // The record has a geometry but no field of its own, so the refusal is due to the fields
    // alone.
    Add(bare, tvtest::MakePoint(1, 1));
    EXPECT_EQ(engine->CreateLocPoints(bare, "Out", FALSE), 0);
    EXPECT_EQ(engine.Dataset("Out"), nullptr);
    // The third record has no geometry: 0, the first two points stay.
    CDatasetVector* lines = Make(engine, "Ways", CElemDatasetInfo::Line);
    Field(lines, "N", dbLong);
    Add(lines, tvtest::MakeLine({{0, 0}, {2, 0}}), {{"N", COleVariant(1L)}});
    Add(lines, tvtest::MakeLine({{0, 2}, {2, 2}}), {{"N", COleVariant(2L)}});
    Add(lines, nullptr, {{"N", COleVariant(3L)}});
    // This line is sound but comes after the record without geometry. Two points in the result
    // show that the call stops at the bad record and does not skip it.
    Add(lines, tvtest::MakeLine({{0, 4}, {2, 4}}), {{"N", COleVariant(4L)}});
    EXPECT_EQ(engine->CreateLocPoints(lines, "Mids", FALSE), 0);
    ASSERT_NE(engine.Dataset("Mids"), nullptr);
    EXPECT_EQ(Rows(engine.Dataset("Mids")).size(), 2u);
    EXPECT_EQ(engine->CreateLocPoints(lines, "Mids", FALSE), 0);  // taken name
    EXPECT_EQ(lines->GetRecordsetCount(), 0);
}

// ---------------------------------------------------------------------------
// UpdateFromLocPoints
// ---------------------------------------------------------------------------
namespace {

// Sets up an engine with one point dataset and one region dataset. A test adds points, calls
// Update and reads the region back through Value; further fields and regions may be added before
// Update.
struct RegionFixture {
    // Declared first, so it is built before the datasets are made in it.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* points = nullptr;
    CDatasetVector* regions = nullptr;
    // ID of the square, by which Value finds it when a test has added other regions.
    long region = 0;

    // One region, the square (0,0)-(10,10), and a point dataset with the field.
    RegionFixture(const char* field, short type)
    {
        points = Make(engine, "Pts", CElemDatasetInfo::Point);
        Field(points, field, type);
        regions = Make(engine, "Zones", CElemDatasetInfo::Region);
        region = Add(regions, tvtest::MakeRect(0, 0, 10, 10));
    }
    void Point(double x, double y, const char* field, const COleVariant& v) { Add(points, tvtest::MakePoint(x, y), {{field, v}}); }
    // Creates the field "Count" in the regions, so it can succeed only once for each fixture: a
    // second call would find the name taken.
    int Update() { return engine->UpdateFromLocPoints(points, regions, "Count", FALSE); }
    // Queries the regions anew on each call, so it shows what is stored at that moment. An empty
    // variant comes back if the square is not found.
    COleVariant Value(const char* field)
    {
        for (Row& r : Rows(regions, field))
            if (r.id == region)
                return r.value;
        return COleVariant();
    }
};

}  // namespace

TEST(DataSourceConvert, RegionsTakeTheValuesTheirPointsShare)
{
    struct Case {
        const char* what;
        short type;
        // The values of the points in the region, in the order they are added. Doubles count as
        // equal when they differ by less than a small tolerance: 1.00000000001 and 1.0 are 1e-11
        // apart and agree, 1.0 and 1.001 do not. Text is compared with case, and a null after a
        // value counts as a difference.
        std::vector<COleVariant> values;
        bool kept;  // the first value is written; else the field is empty
    } cases[] = {
        {"long 7 7 7", dbLong, {COleVariant(7L), COleVariant(7L), COleVariant(7L)}, true},
        {"long 7 7 9", dbLong, {COleVariant(7L), COleVariant(7L), COleVariant(9L)}, false},
        {"byte 1 1 2", dbByte, {COleVariant(BYTE(1)), COleVariant(BYTE(1)), COleVariant(BYTE(2))}, false},
        {"byte 1 1 1", dbByte, {COleVariant(BYTE(1)), COleVariant(BYTE(1)), COleVariant(BYTE(1))}, true},
        {"texts in case", dbText, {COleVariant(CString("abc")), COleVariant(CString("ABC"))}, false},
        {"double within 1e-10", dbDouble, {COleVariant(1.00000000001), COleVariant(1.0)}, true},
        {"double apart", dbDouble, {COleVariant(1.0), COleVariant(1.001)}, false},
        {"currency", dbCurrency, {COleVariant(COleCurrency(1, 0)), COleVariant(COleCurrency(1, 1))}, false},
        {"date", dbDate, {COleVariant(COleDateTime(2.0)), COleVariant(COleDateTime(3.0))}, false},
        {"boolean", dbBoolean, {COleVariant(short(-1), VT_BOOL), COleVariant(short(0), VT_BOOL)}, false},
        {"a null later", dbLong, {COleVariant(7L), COleVariant()}, false},
    };
    for (const Case& c : cases) {
        // Update adds fields to the regions, so each case starts from a new fixture.
        RegionFixture f("V", c.type);
        // The points lie at x = 1, 2, 3 on the line y = 1, all well inside the square.
        for (size_t i = 0; i < c.values.size(); ++i)
            f.Point(1.0 + i, 1.0, "V", c.values[i]);
        ASSERT_EQ(f.Update(), 1) << c.what;
        // Every point inside is counted, even one whose value is null or differs from the others.
        EXPECT_EQ(DoubleOf(f.Value("Count")), double(c.values.size())) << c.what;
        const COleVariant v = f.Value("V");
        if (c.kept)
            EXPECT_EQ(TextOf(v), TextOf(c.values[0])) << c.what;
        else
            EXPECT_TRUE(IsEmptyValue(v)) << c.what << " " << TextOf(v);
        EXPECT_EQ(f.regions->GetRecordsetCount(), 0);
        EXPECT_EQ(f.points->GetRecordsetCount(), 0);
    }
}

TEST(DataSourceConvert, RegionUpdateRules)
{
    RegionFixture f("V", dbLong);
    // Written in lower case on purpose: it must still be taken as the TvUserID field read from the
    // regions below.
    Field(f.points, "tvuserid", dbLong);
    Field(f.points, "Other", dbText);
    Field(f.regions, "Other", dbLong);  // another type: not carried
    // An L-shaped region whose bounds hold a point outside it.
    const CPoint2D ring[] = {{20, 0}, {30, 0}, {30, 2}, {22, 2}, {22, 10}, {20, 10}};
    // The L has a foot up to y = 2 and a stem from x = 20 to 22, inside bounds of 10 by 10. Add
    // takes over the object, so it is not deleted here.
    auto* l = new CGeoRegion;
    l->MakePolygon(ring, 6);
    const long lShape = Add(f.regions, l);
    // No point falls in this region, which shows what is written when there is nothing to count.
    const long empty = Add(f.regions, tvtest::MakeRect(50, 50, 60, 60));
    // The first two points lie in the square. They agree on V but not on the user ID, so one field
    // is carried and the other is not.
    Add(f.points, tvtest::MakePoint(1, 1), {{"V", COleVariant(5L)}, {"tvuserid", COleVariant(1L)}, {"Other", COleVariant(CString("x"))}});
    Add(f.points, tvtest::MakePoint(2, 2), {{"V", COleVariant(5L)}, {"tvuserid", COleVariant(2L)}});
    Add(f.points, tvtest::MakePoint(21, 1), {{"V", COleVariant(8L)}, {"tvuserid", COleVariant(3L)}});
    Add(f.points, tvtest::MakePoint(28, 8), {{"V", COleVariant(9L)}});  // in the bounds, not in the region
    ASSERT_EQ(f.Update(), 1);
    // The values of each region by its ID, in the order of the field list in the loop: 0 is Count,
    // 1 is V, 2 is TvUserID, 3 is Other.
    std::map<long, std::vector<COleVariant>> got;
    for (const char* field : {"Count", "V", "TvUserID", "Other"})
        for (Row& r : Rows(f.regions, field))
            got[r.id].push_back(r.value);
    EXPECT_EQ(DoubleOf(got[f.region][0]), 2.0);
    EXPECT_EQ(DoubleOf(got[f.region][1]), 5.0);
    // Where values disagree the user ID becomes a real 0, unlike an ordinary field such as V,
    // which is left empty.
    EXPECT_EQ(DoubleOf(got[f.region][2]), 0.0);  // the user IDs disagree
    EXPECT_TRUE(IsEmptyValue(got[f.region][3]));
    EXPECT_EQ(DoubleOf(got[lShape][0]), 1.0);
    EXPECT_EQ(DoubleOf(got[lShape][1]), 8.0);
    EXPECT_EQ(DoubleOf(got[lShape][2]), 3.0);
    // A region without points gets a written 0 as its count, while its carried field stays empty.
    EXPECT_EQ(DoubleOf(got[empty][0]), 0.0);
    EXPECT_TRUE(IsEmptyValue(got[empty][1]));
    CTvFieldInfo count;
    ASSERT_TRUE(f.regions->GetFieldInfo(CString("Count"), count, 4));
    // The type is a 16-bit integer, which sets the upper limit tested at the end of the file.
    EXPECT_EQ(count.m_nType, dbInteger);
}

TEST(DataSourceConvert, RegionUpdateFailures)
{
    {
        RegionFixture f("V", dbLong);
        Field(f.regions, "Count", dbLong);
        EXPECT_EQ(f.Update(), 0);  // the count field's name is taken
        // The two datasets are swapped: points can't take the place of the regions.
        EXPECT_EQ(f.engine->UpdateFromLocPoints(f.regions, f.points, "C2", FALSE), 0);
        EXPECT_EQ(f.engine->UpdateFromLocPoints(nullptr, f.regions, "C2", FALSE), 0);
    }
    {
        // A carried field that cannot be made ends the call before any
        // region is written.
        RegionFixture f("V", dbLong);
        f.Point(1, 1, "V", COleVariant(1L));
        // The regions don't have V yet, so the first field to be created is the carried one, and
        // that is the creation made to fail.
        f.engine.FailOperation("CreateField", 1);
        EXPECT_EQ(f.Update(), 0);
        f.engine.ClearFailures();
        CTvFieldInfo info;
        // Count is missing as well: the carried fields are created before the count field, and the
        // first failure ends the call.
        EXPECT_FALSE(f.regions->GetFieldInfo(CString("Count"), info, 4));
    }
    {
        // The count field cannot be made.
        RegionFixture f("V", dbLong);
        f.Point(1, 1, "V", COleVariant(1L));
        // Gives the regions a matching V in advance. The first creation during Update is then the
        // count field, and the forced failure hits that one.
        CTvFieldInfo same;
        same.m_strName = "V";
        same.m_nType = dbLong;
        same.m_lSize = 4;
        ASSERT_TRUE(f.regions->CreateField(same));  // nothing to make but the count
        f.engine.FailOperation("CreateField", 1);
        EXPECT_EQ(f.Update(), 0);
        f.engine.ClearFailures();
        // The point with V = 1 lies inside the square, yet nothing was carried over: no values are
        // written when the count field can't be created.
        EXPECT_TRUE(IsEmptyValue(f.Value("V")));
    }
}

// The count field is a signed 16-bit integer. 40000 stored without a limit would wrap to 40000 -
// 65536 = -25536, so the count has to stop at 32767.
TEST(DataSourceConvert, CountAbove32767IsWrittenAs32767)
{
    RegionFixture f("V", dbLong);
    CTvQueryDef none;
    none.m_strFilter = "1 < 0";
    CTvRecordset* rs = f.points->Query(none);
    CGeoPoint pt;
    for (int i = 0; i < 40000; ++i) {
        // Lays the points out as a grid of 200 by 200. The last column and row are at 0.5 + 199 *
        // 0.045 = 9.455, so all 40000 lie inside the square and none on its edge.
        pt.SetPoint(0.5 + (i % 200) * 0.045, 0.5 + (i / 200) * 0.045);
        rs->AddNew(&pt, 0);
        rs->Update();
    }
    f.points->ReleaseRecordset(rs);
    ASSERT_EQ(f.Update(), 1);
    EXPECT_EQ(DoubleOf(f.Value("Count")), 32767.0);
}
