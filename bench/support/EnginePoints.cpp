#include "EnginePoints.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

namespace tvbench {

bool WritePointsFile(const std::string& path, long n, std::string& error)
{
    CTvSqliteDataSource src;
    if (!src.Create(path.c_str(), 0, CString())) {
        error = "cannot create the points file";
        return false;
    }
    CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 1000, 1000, 0));
    if (!ds || !ds->CreateField("Value", dbLong, 4, 0) || !src.BeginTrans()) {
        error = "cannot create the points dataset";
        return false;
    }
    CTvQueryDef none;
    none.m_strFilter = "0";
    CTvRecordset* rs = ds->Query(none);
    if (!rs) {
        error = "cannot write the points";
        return false;
    }
    for (long i = 1; i <= n; ++i) {
        CGeoPoint pt;
        pt.SetPoint(CPoint2D(static_cast<double>(i % 1000), static_cast<double>(i / 1000)));
        if (rs->AddNew(&pt, 0) < 0 || !rs->SetFieldValue("Value", COleVariant(i)) || !rs->Update()) {
            error = "cannot write the points";
            return false;
        }
    }
    ds->ReleaseRecordset(rs);
    src.CommitTrans();
    src.Close();
    return true;
}

long long WalkAll(CDatasetVector* ds)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return -1;
    long long sum = 0;
    COleVariant v;
    CElemGeometry* geo = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (rs->GetFieldValue("Value", v))
            sum += v.lVal;
        rs->GetGeometry(geo);
    }
    delete geo;
    ds->ReleaseRecordset(rs);
    return sum;
}

}  // namespace tvbench
