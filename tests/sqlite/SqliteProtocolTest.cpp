// The read, append, change, delete and close protocol in which the library
// drives every recordset, end to end on each vector kind.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <functional>
#include <ostream>
#include <memory>

using tvtest::TestEngine;

namespace {

// A geometry of the kind a dataset type takes, placed by a number.
using Factory = std::function<CElemGeometry*(double)>;

// One row of the test table: a dataset type with the factory for geometries it can hold. A null
// `make` is what the tests branch on to expect no geometry.
struct KindCase {
    const char* label;
    CElemDatasetInfo::Type type;
    Factory make;  // null for a table
};

// Shown by the test names instead of the bytes of the case.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

CElemGeometry* Text(double d)
{
    auto* t = new CGeoText;
    t->MakeText(CPoint2D(d, d), "标注", 1.0, 2.0, 0, "宋体", 0, 0, 0, 0, 0, 0, 0, 0);
    return t;
}

// The third coordinate rises along with x: for d = 1 the line runs from (1, 1, 0) to (4, 1, 3).
CElemGeometry* LineM(double d)
{
    const CPoint3D pts[] = {CPoint3D(d, d, 0), CPoint3D(d + 3, d, 3)};
    auto* l = new CGeoLineM;
    l->MakePolyline(pts, 2);
    return l;
}

// Nine rows, each run through all six tests below. Every factory shifts its geometry with the
// number, so the bounds tell which record a geometry belongs to.
const KindCase kKinds[] = {
    {"Point", CElemDatasetInfo::Point, [](double d) -> CElemGeometry* { return tvtest::MakePoint(d, d); }},
    {"Line", CElemDatasetInfo::Line,
     [](double d) -> CElemGeometry* { return tvtest::MakeLine({CPoint2D(d, d), CPoint2D(d + 2, d + 1)}); }},
    {"Region", CElemDatasetInfo::Region, [](double d) -> CElemGeometry* { return tvtest::MakeRect(d, d, d + 1, d + 1); }},
    {"Network", CElemDatasetInfo::Network,
     [](double d) -> CElemGeometry* { return tvtest::MakeLine({CPoint2D(d, 0), CPoint2D(d + 1, 0)}); }},
    {"LineM", CElemDatasetInfo::LineM, LineM},
    {"Text", CElemDatasetInfo::Text, Text},
    {"PointZ", CElemDatasetInfo::PointZ,
     [](double d) -> CElemGeometry* { return new CGeoPointZ(CPoint3D(d, d, d * 10)); }},
    {"CAD", CElemDatasetInfo::CAD, [](double d) -> CElemGeometry* { return tvtest::MakeRect(d, d, d + 2, d + 2); }},
    {"Tabular", CElemDatasetInfo::Tabular, nullptr},
};

class ProtocolTest : public ::testing::TestWithParam<KindCase> {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests use `ds` without
    // checking it again.
    void SetUp() override
    {
        ds = engine->CreateDatasetVector("D", GetParam().type, 0, CRect2D(0, 100, 100, 0));
        ASSERT_NE(ds, nullptr);
        ASSERT_TRUE(ds->CreateField("Name", dbText, 20, 0));
    }

    // Gives an owned geometry, or null for the table kind; callers pass that null straight on to
    // `AddNew`.
    std::unique_ptr<CElemGeometry> Make(double d) const
    {
        return std::unique_ptr<CElemGeometry>(GetParam().make ? GetParam().make(d) : nullptr);
    }

    // Appends records at 1, 2, 3 named A, B, C; answers their IDs.
    std::vector<long> Append()
    {
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        std::vector<long> ids;
        const char* names[] = {"A", "B", "C"};
        // Record n gets the geometry placed at n, which lets the reading test rebuild the expected
        // shape from the ID alone.
        for (int i = 0; i < 3; ++i) {
            auto geo = Make(i + 1);
            // The ID is already known here, before `Update`. The geometry stays owned by `geo` and
            // lives until the end of the pass, past the `Update`.
            ids.push_back(rs->AddNew(geo.get(), 0));
            EXPECT_TRUE(rs->SetFieldValue("Name", COleVariant(CString(names[i]))));
            EXPECT_TRUE(rs->Update());
        }
        EXPECT_TRUE(ds->ReleaseRecordset(rs));
        return ids;
    }

    // The framework builds a new fixture for each test, so every test starts with a new engine and
    // IDs count from 1.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    // Not owned by the fixture: closing the engine deletes the dataset.
    CDatasetVector* ds = nullptr;
};

TEST_P(ProtocolTest, EmptyResultAcceptsNewRecordsAndClosesTwice)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(ds->GetRecordsetCount(), 1);
    // An empty result stands at both ends at once, has no current ID (-1) and gives no field
    // values.
    EXPECT_EQ(rs->IsBOF(), 1);
    EXPECT_EQ(rs->IsEOF(), 1);
    EXPECT_LT(rs->GetRecordCount(), 1);
    EXPECT_EQ(rs->GetID(), -1);
    COleVariant v;
    EXPECT_FALSE(rs->GetFieldValue("Name", v));

    auto geo = Make(5);
    const long id = rs->AddNew(geo.get(), 0);
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(rs->Update());
    // The open recordset counts its own new record without being queried again.
    EXPECT_EQ(rs->GetRecordCount(), 1);

    rs->Close();
    rs->Close();  // the caller's close, then the release's
    EXPECT_EQ(rs->IsEOF(), 1);
    EXPECT_TRUE(ds->ReleaseRecordset(rs));
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
    EXPECT_EQ(ds->GetObjectCount(), 1);

    // A filter that is never true also gives an empty recordset.
    CTvQueryDef never;
    // One record exists by now, so the empty result comes from the filter and not from an empty
    // dataset.
    never.m_strFilter = " 1 < 0 ";
    rs = ds->Query(never);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->IsBOF(), 1);
    EXPECT_EQ(rs->GetRecordCount(), 0);
    EXPECT_TRUE(ds->ReleaseRecordset(rs));
}

TEST_P(ProtocolTest, ReadsWhatWasAppended)
{
    EXPECT_EQ(Append(), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(ds->GetObjectCount(), 3);
    // One past the highest ID in use: three records give 4, the ID the next `AddNew` hands out.
    EXPECT_EQ(ds->GetMaxID(), 4);

    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->IsBOF(), 0);
    EXPECT_EQ(rs->GetRecordCount(), 3);
    CElemGeometry* geo = nullptr;  // one variable for the whole loop
    std::vector<CString> names;
    int n = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++n;
        EXPECT_EQ(rs->GetID(), n);
        COleVariant name;
        ASSERT_TRUE(rs->GetFieldValue("Name", name));
        CString s;
        tv::VariantToText(name, s);
        names.push_back(s);
        if (GetParam().make) {
            // The pointer goes in null for the first record and holding the previous record's
            // geometry after that; the test itself deletes only what is left after the loop.
            ASSERT_TRUE(rs->GetGeometry(geo));
            auto expected = Make(n);
            EXPECT_EQ(geo->GetType(), expected->GetType());
            EXPECT_TRUE(geo->GetBounds().EqualRect(expected->GetBounds()));
            EXPECT_EQ(geo->GetID(), n);
        } else {
            EXPECT_FALSE(rs->GetGeometry(geo));
            EXPECT_EQ(geo, nullptr);
        }
    }
    // Still null for a table, where the delete does nothing.
    delete geo;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(names, (std::vector<CString>{"A", "B", "C"}));
    EXPECT_TRUE(ds->ReleaseRecordset(rs));
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

TEST_P(ProtocolTest, ChangesBySeekEditUpdate)
{
    Append();
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_TRUE(rs->SeekID(2));
    // The setters belong between `Edit` and `Update`; the recordset stays on record 2 afterwards.
    ASSERT_TRUE(rs->Edit());
    auto moved = Make(40);
    // A table has no geometry to move, so only its name changes.
    if (moved) {
        EXPECT_TRUE(rs->SetGeometry(moved.get()));
    }
    EXPECT_TRUE(rs->SetFieldValue("Name", CString("Changed")));
    ASSERT_TRUE(rs->Update());
    EXPECT_EQ(rs->GetID(), 2);
    EXPECT_TRUE(ds->ReleaseRecordset(rs));

    CTvQueryDef def;
    // A second recordset finds the record by its new name, so the match itself shows that the
    // field was written.
    def.m_strFilter = "Name = 'Changed'";
    rs = ds->Query(def);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->GetRecordCount(), 1);
    EXPECT_EQ(rs->GetID(), 2);
    if (moved) {
        CElemGeometry* geo = nullptr;
        ASSERT_TRUE(rs->GetGeometry(geo));
        EXPECT_TRUE(geo->GetBounds().EqualRect(moved->GetBounds()));
        delete geo;
        // The bounds of the dataset hold the moved record.
        EXPECT_TRUE(ds->GetBounds().Contain(moved->GetBounds()));
    }
    EXPECT_TRUE(ds->ReleaseRecordset(rs));
}

TEST_P(ProtocolTest, DeletesBySeekAndByQuery)
{
    Append();
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_TRUE(rs->SeekID(1));
    EXPECT_TRUE(rs->Delete());
    EXPECT_EQ(rs->GetRecordCount(), 2);
    EXPECT_TRUE(ds->ReleaseRecordset(rs));

    long ids[] = {3};
    rs = ds->QueryByIDs(ids, 1, CTvQueryDef::CursorStatic, FALSE);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 1);
    // Deletes the rows of this recordset, here record 3 alone, and not the whole dataset: record 2
    // must survive.
    EXPECT_TRUE(rs->DeleteAll());
    EXPECT_EQ(rs->IsEOF(), 1);
    EXPECT_TRUE(ds->ReleaseRecordset(rs));

    EXPECT_EQ(tvtest::QueryIDs(ds, CTvQueryDef()), std::vector<long>{2});
    EXPECT_EQ(ds->GetObjectCount(), 1);
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

TEST_P(ProtocolTest, AFailedUpdateIsReleasedAllTheSame)
{
    Append();
    // Set after `Append`, whose own three updates have to succeed first.
    engine.FailOperation("Update", 1);
    tvtest::ErrorCapture errors;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    auto geo = Make(9);
    const long id = rs->AddNew(geo.get(), 0);
    // The ID is handed out before the update fails; the record count still stays at 3.
    EXPECT_EQ(id, 4);
    EXPECT_TRUE(rs->SetFieldValue("Name", CString("D")));
    EXPECT_FALSE(rs->Update());
    EXPECT_TRUE(errors.Has(13262));
    rs->Close();
    EXPECT_TRUE(ds->ReleaseRecordset(rs));
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
    EXPECT_EQ(ds->GetObjectCount(), 3);
    EXPECT_EQ(tvtest::QueryIDs(ds, CTvQueryDef()), (std::vector<long>{1, 2, 3}));
}

TEST_P(ProtocolTest, DestroyingTheDataSourceReleasesWhatIsStillRegistered)
{
    Append();
    CTvRecordset* holder = ds->Query(CTvQueryDef());
    // Registers the address of the local variable, through which closing the engine sets `holder`
    // to null. The variable must therefore outlive the `Close` call.
    holder->m_ppHolder = &holder;
    // Has no holder registered, so this pointer dangles after the close and must not be used
    // again.
    CTvRecordset* other = ds->Query(CTvQueryDef());
    (void)other;
    EXPECT_EQ(ds->GetRecordsetCount(), 2);
    // `ds` is dangling from here on too, which is why the last check asks the engine.
    engine->Close();  // closes and deletes the dataset and its recordsets
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(engine->GetDatasetCount(), 0);
}

// The label becomes the end of the test name, so labels must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(EachKind, ProtocolTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.label); });

}  // namespace
