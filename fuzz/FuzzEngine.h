// A small in-memory data source of the reference engine for the targets
// that need datasets: one point dataset "Points" with a record per point
// (i, i) for i = 1..8 and the fields Name (text), Value (long), Score
// (double), Flag (Boolean), Small (integer). Made once per process.
#pragma once

#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

namespace tvfuzz {

inline CTvSqliteDataSource* SharedSource()
{
    static CTvSqliteDataSource* source = [] {
        auto* src = new CTvSqliteDataSource();
        if (!src->Create(":memory:", 0, CString()))
            return src;
        CDatasetVector* ds = src->CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        if (!ds)
            return src;
        ds->CreateField("Name", dbText, 20, 0);
        ds->CreateField("Value", dbLong, 4, 0);
        ds->CreateField("Score", dbDouble, 8, 0);
        ds->CreateField("Flag", dbBoolean, 1, 0);
        ds->CreateField("Small", dbInteger, 2, 0);
        ds->Open();
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        if (!rs)
            return src;
        for (int i = 1; i <= 8; ++i) {
            CGeoPoint pt(CPoint2D(i, i));
            if (rs->AddNew(&pt, 0) < 0)
                break;
            CString name;
            name.Format("P%d", i);
            rs->SetFieldValue("Name", COleVariant(name));
            rs->SetFieldValue("Value", COleVariant(static_cast<long>(i * 10)));
            rs->SetFieldValue("Score", COleVariant(i / 2.0));
            if (i % 3)
                rs->SetFieldValue("Flag", COleVariant(static_cast<short>(i % 2 ? -1 : 0), VT_BOOL));
            rs->Update();
        }
        ds->ReleaseRecordset(rs);
        return src;
    }();
    return source;
}

inline CDatasetVector* SharedPoints()
{
    return dynamic_cast<CDatasetVector*>(SharedSource()->GetDataset("Points"));
}

}  // namespace tvfuzz
