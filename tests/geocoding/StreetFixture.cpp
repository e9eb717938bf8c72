/*
 * Sets up a classification table and an empty street dataset in a test engine, connects geocoders
 * to them and reads results back as plain strings. The constructor creates both datasets and their
 * fields first, then fills the classification table; adding segments and making geocoders rely on
 * those pointers being set. One list of field names ties the creation, filling and linking of the
 * street fields together by position. The query log hooks an observer into the source for its own
 * lifetime and collects each reported filter.
 */
#include "StreetFixture.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <gtest/gtest.h>

namespace tvtest {

namespace {

// The order is a contract: AddStreet pairs its values and Link its role names with this list by
// index, both looping over 11 entries. A new field needs the same position in all three lists and
// a new loop bound.
const char* const kStreetFields[] = {"FromLeft", "ToLeft", "FromRight", "ToRight", "PreDir",   "PreType",
                                     "Name",     "StType", "SufDir",    "LeftZone", "RightZone"};

}  // namespace

StreetWorld::StreetWorld()
{
    CTvSqliteDataSource* src = engine.Source();
    cls = src->CreateDatasetVector("Cls", CElemDatasetInfo::Tabular, 0, CRect2D(0, 100, 100, 0));
    streets = src->CreateDatasetVector("Streets", CElemDatasetInfo::Line, 0, CRect2D(0, 1000, 1000, 0));
    // A constructor cannot use the ASSERT macros, which return a value-less result, so the failure
    // is recorded and a plain return skips the use of null pointers.
    if (!cls || !streets) {
        ADD_FAILURE() << "cannot make the street world";
        return;
    }
    for (const char* f : {"Word", "Ab", "Code"})
        EXPECT_TRUE(CTvEngToolKit::CreateValidField(cls, f, dbText, 20, 0)) << f;
    for (const char* f : kStreetFields)
        EXPECT_TRUE(CTvEngToolKit::CreateValidField(streets, f, dbText, 40, 0)) << f;
    streets->SetToleranceFuzzy(0);
    // Short forms are entered as words too, so both STREET and ST lead to ST, and both AVENUE and
    // AVE to AVE.
    const char* words[][3] = {{"N", "N", "D"},         {"S", "S", "D"},      {"E", "E", "D"},
                              {"W", "W", "D"},         {"NORTH", "N", "D"},  {"STREET", "ST", "T"},
                              {"ST", "ST", "T"},       {"AVENUE", "AVE", "T"}, {"AVE", "AVE", "T"},
                              {"HWY", "HWY", "T"}};
    for (auto& w : words)
        AddWord(w[0], w[1], w[2]);
}

void StreetWorld::AddWord(const char* word, const char* ab, const char* type)
{
    CTvQueryDef none;
    // No record satisfies this filter, so the recordset starts empty and serves just for
    // appending.
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = cls->Query(none);
    ASSERT_NE(rs, nullptr);
    rs->AddNew(nullptr, 0);
    rs->SetFieldValue("Word", CString(word));
    rs->SetFieldValue("Ab", CString(ab));
    rs->SetFieldValue("Code", CString(type));
    // EXPECT rather than ASSERT: a failed update must still reach the release below.
    EXPECT_TRUE(rs->Update());
    cls->ReleaseRecordset(rs);
}

long StreetWorld::AddStreet(const std::vector<CPoint2D>& pts, const Street& s)
{
    std::unique_ptr<CGeoLine> line(MakeLine(pts));
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = streets->Query(none);
    if (!rs)
        return -1;
    // The id is taken before the update and replaced by -1 if the update fails, so a caller gets
    // an id just for a stored segment.
    long id = rs->AddNew(line.get(), 0);
    const char* values[] = {s.fromLeft, s.toLeft, s.fromRight, s.toRight, s.preDir,   s.preType,
                            s.name,     s.type,   s.sufDir,    s.leftZone, s.rightZone};
    // An empty text is skipped, so its field is left unset instead of being given an empty string.
    for (int i = 0; i < 11; ++i)
        if (*values[i])
            rs->SetFieldValue(kStreetFields[i], CString(values[i]));
    if (!rs->Update())
        id = -1;
    streets->ReleaseRecordset(rs);
    return id;
}

void StreetWorld::Link(CTvGeocode& g) const
{
    const char* links[] = {"FROMLEFT", "TOLEFT", "FROMRIGHT", "TORIGHT",  "PREDIR",   "PRETYPE",
                           "STREETNAME", "STREETTYPE", "SUFDIR", "LEFTZONE", "RIGHTZONE"};
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(g.SetVariableFieldLink(links[i], kStreetFields[i]));
}

std::unique_ptr<CTvGeocode> StreetWorld::Geocoder() const
{
    // The caller owns the geocoder, while cls and streets still belong to the world, so keep the
    // world alive while using it.
    std::unique_ptr<CTvGeocode> g(new CTvGeocode);
    g->m_StandardizeAddress.SetDatasetCLS(cls);
    g->m_StandardizeAddress.SetCLSWordField("Word");
    g->m_StandardizeAddress.SetCLSAbField("Ab");
    g->m_StandardizeAddress.SetCLSTypeField("Code");
    EXPECT_TRUE(g->SetDatasetReference(streets));
    Link(*g);
    return g;
}

std::string Joined(const CStringArray& a)
{
    std::string s;
    for (int i = 0; i < a.GetSize(); ++i) {
        // The separator goes before each element but the first, so empty elements keep their
        // place: "a", "", "c" gives "a||c".
        if (i)
            s += '|';
        s += a[i].GetString();
    }
    return s;
}

std::vector<std::string> FieldTexts(CDatasetVector* ds, const char* field)
{
    std::vector<std::string> out;
    const bool opened = !ds->IsOpen();
    if (opened)
        ds->Open();
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs) {
        ADD_FAILURE() << "cannot query " << ds->GetName().GetString();
        return out;
    }
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        COleVariant v;
        // Declared inside the loop, so a value that cannot be read gives "" rather than the
        // previous record's text, and positions still match the records.
        CString text;
        if (rs->GetFieldValue(field, v))
            tv::VariantToText(v, text);
        out.push_back(text.GetString());
    }
    ds->ReleaseRecordset(rs);
    // Only a dataset opened by this call is closed; one that was already open stays open for its
    // caller.
    if (opened)
        ds->Close();
    return out;
}

QueryLog::QueryLog(CTvSqliteDataSource* src) : m_src(src)
{
    // The observer captures this, so the log must stay at its address until the destructor removes
    // the observer.
    tv::sqlite::SourceInternals::SetQueryObserver(*m_src, [this](CDatasetVector& ds, const CTvQueryDef& def) {
        m_entries.push_back({ds.GetName().GetString(), def.m_strFilter.GetString()});
    });
}

// Removing the observer before m_entries is destroyed keeps later queries from writing to a dead
// log. The source must therefore outlive the log.
QueryLog::~QueryLog() { tv::sqlite::SourceInternals::SetQueryObserver(*m_src, nullptr); }

// Matches the dataset name exactly and keeps the order in which the queries ran.
std::vector<std::string> QueryLog::FiltersOn(const char* dataset) const
{
    std::vector<std::string> out;
    for (const Entry& e : m_entries)
        if (e.dataset == dataset)
            out.push_back(e.filter);
    return out;
}

}  // namespace tvtest
