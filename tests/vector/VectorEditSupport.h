// Small helpers shared by the tests of the in-place vector edits (dissolve,
// join, resample, erase): datasets with typed fields, records with values,
// read-back of values and geometries, and a log of the queries the engine
// was sent.
#pragma once

#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteInternal.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace vedit {

inline CDatasetVector* Make(tvtest::TestEngine& engine, const char* name, CElemDatasetInfo::Type type,
                            const CRect2D& bounds = CRect2D(0, 100, 100, 0))
{
    CDatasetVector* p = engine->CreateDatasetVector(name, type, 0, bounds);
    EXPECT_NE(p, nullptr) << name;
    return p;
}

inline void Field(CDatasetVector* ds, const char* name, short type, long size = 0)
{
    if (size == 0)
        size = (type == dbText || type == dbTextEx) ? 30 : 8;
    ASSERT_TRUE(ds->CreateField(name, type, size, 0)) << name;
}

using Values = std::initializer_list<std::pair<const char*, COleVariant>>;

// Appends a record with the geometry (owned here; null for none) and the
// values; answers its TvID or -1.
inline long Add(CDatasetVector* ds, CElemGeometry* g, Values values = {})
{
    std::unique_ptr<CElemGeometry> owned(g);
    CTvQueryDef none;
    none.m_strFilter = "1 < 0";
    CTvRecordset* rs = ds->Query(none);
    if (!rs)
        return -1;
    long id = rs->AddNew(g, 0);
    if (id >= 0) {
        for (const auto& v : values)
            EXPECT_TRUE(rs->SetFieldValue(CString(v.first), v.second)) << v.first;
        if (!rs->Update())
            id = -1;
    }
    ds->ReleaseRecordset(rs);
    return id;
}

// The value of a field of record id (VT_EMPTY when the record is missing).
inline COleVariant ValueOf(CDatasetVector* ds, long id, const char* field)
{
    COleVariant v;
    CTvRecordset* rs = ds->QueryByIDs(&id, 1, 3, FALSE);
    if (rs && !rs->IsEOF())
        rs->GetFieldValue(CString(field), v);
    if (rs)
        ds->ReleaseRecordset(rs);
    return v;
}

inline CString TextOf(const COleVariant& v)
{
    CString s;
    if (v.vt != VT_EMPTY && v.vt != VT_NULL)
        tv::VariantToText(v, s);
    return s;
}

inline double DoubleOf(const COleVariant& v)
{
    VARIANT d;
    VariantInit(&d);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || VariantChangeType(&d, &v, 0, VT_R8) != S_OK)
        return -999.0;
    return d.dblVal;
}

inline bool IsEmptyValue(const COleVariant& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

// The geometry of record id (null when none); the caller owns it.
inline std::unique_ptr<CElemGeometry> GeometryOf(CDatasetVector* ds, long id)
{
    CElemGeometry* g = nullptr;
    CTvRecordset* rs = ds->QueryByIDs(&id, 1, 3, FALSE);
    if (rs && !rs->IsEOF())
        rs->GetGeometry(g);
    if (rs)
        ds->ReleaseRecordset(rs);
    return std::unique_ptr<CElemGeometry>(g);
}

inline std::vector<CPoint2D> PointsOf(const CElemGeometry* g)
{
    std::vector<CPoint2D> out;
    if (const auto* l = dynamic_cast<const CGeoLine*>(g))
        out.assign(l->GetPoints(), l->GetPoints() + l->GetPointCount());
    return out;
}

inline std::vector<long> AllIDs(CDatasetVector* ds) { return tvtest::QueryIDs(ds, CTvQueryDef()); }

// The definitions the engine was sent while it lives.
class QueryLog {
public:
    explicit QueryLog(tvtest::TestEngine& engine) : m_src(engine.Source())
    {
        tv::sqlite::SourceInternals::SetQueryObserver(
            *m_src, [this](CDatasetVector&, const CTvQueryDef& def) { m_defs.push_back(def); });
    }
    ~QueryLog() { tv::sqlite::SourceInternals::SetQueryObserver(*m_src, nullptr); }
    const std::vector<CTvQueryDef>& Defs() const { return m_defs; }
    std::vector<CString> Filters() const
    {
        std::vector<CString> out;
        for (const CTvQueryDef& d : m_defs)
            out.push_back(d.m_strFilter);
        return out;
    }

private:
    CTvSqliteDataSource* m_src;
    std::vector<CTvQueryDef> m_defs;
};

}  // namespace vedit
