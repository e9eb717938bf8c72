/*
 * Edits single records of a dataset and reads whole datasets back into plain structs, so tests can
 * compare values without holding a recordset. SetShape and SetValue both find their record through
 * QueryOne, then edit, update and release it. ReadAll copies rows into ReadRecord, whose accessors
 * look the values up by field name. A failed query or lookup is recorded as a non-fatal test
 * failure, and the test runs on.
 */
#include "ResultProbe.h"

#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "tvgeom/tvgeom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tvtest {

namespace {

// On success the caller must hand the recordset back with ReleaseRecordset. On null there is
// nothing left to release.
CTvRecordset* QueryOne(CDatasetVector* pDataset, long nTvID)
{
    CTvQueryDef def;
    def.m_strFilter.Format("TvID=%ld", nTvID);
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs || rs->IsBOF() || rs->GetRecordCount() < 1) {
        ADD_FAILURE() << "no record " << nTvID;
        // A query without matches can still return a recordset, which has to be released here too.
        if (rs)
            pDataset->ReleaseRecordset(rs);
        return nullptr;
    }
    rs->MoveFirst();
    return rs;
}

}  // namespace

void SetShape(CDatasetVector* pDataset, long nTvID, const std::vector<CPoint2D>& pts)
{
    CTvRecordset* rs = QueryOne(pDataset, nTvID);
    if (!rs)
        return;
    std::unique_ptr<CGeoLine> line(MakeLine(pts));
    rs->Edit();
    rs->SetGeometry(line.get());
    rs->Update();
    pDataset->ReleaseRecordset(rs);
}

void SetValue(CDatasetVector* pDataset, long nTvID, const char* pszField, const COleVariant& value)
{
    // The variant's type picks the field: VT_R8 gives a Double of 8 bytes, VT_BSTR a Text of 32,
    // anything else a Long of 4.
    const short type = value.vt == VT_R8 ? dbDouble : value.vt == VT_BSTR ? dbText : dbLong;
    // Runs before the record is looked up, so the field is made even if no record has that TvID.
    CTvEngToolKit::CreateValidField(pDataset, pszField, type, type == dbText ? 32 : type == dbDouble ? 8 : 4, 0);
    CTvRecordset* rs = QueryOne(pDataset, nTvID);
    if (!rs)
        return;
    rs->Edit();
    rs->SetFieldValue(pszField, value);
    rs->Update();
    pDataset->ReleaseRecordset(rs);
}

// Gives -12345.0 for a missing field or a value ToCost rejects. A stored -12345 looks the same;
// Has tells an absent or null value apart.
double ReadRecord::Double(const char* pszField) const
{
    auto it = values.find(pszField);
    double d = -12345.0;
    if (it == values.end() || !tv::net::ToCost(it->second, d))
        return -12345.0;
    return d;
}

long ReadRecord::Long(const char* pszField) const
{
    auto it = values.find(pszField);
    if (it == values.end() || it->second.vt == VT_EMPTY || it->second.vt == VT_NULL)
        return -12345;
    return tv::net::ToID(it->second);
}

CString ReadRecord::Text(const char* pszField) const
{
    CString text;
    auto it = values.find(pszField);
    if (it != values.end())
        tv::VariantToText(it->second, text);
    return text;
}

bool ReadRecord::Has(const char* pszField) const
{
    auto it = values.find(pszField);
    return it != values.end() && it->second.vt != VT_EMPTY && it->second.vt != VT_NULL;
}

std::vector<ReadRecord> ReadAll(CDatasetVector* pDataset)
{
    std::vector<ReadRecord> out;
    if (!pDataset) {
        ADD_FAILURE() << "no dataset";
        return out;
    }
    pDataset->Open();
    CTvQueryDef def;
    def.m_strSort = "ORDER BY TvID ";
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs) {
        ADD_FAILURE() << "query failed";
        return out;
    }
    // Read once and used for every record, so each gets the same set of names.
    CTvFieldInfos infos;
    rs->GetFieldInfos(infos, 4);
    CElemGeometry* pGeo = nullptr;
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            ReadRecord rec;
            rec.id = rs->GetID();
            // The one pointer is passed in again for each record and deleted after the loop.
            if (rs->GetGeometry(pGeo) && pGeo) {
                if (auto* m = dynamic_cast<CGeoLineM*>(pGeo)) {
                    rec.points = PointsOf(*m);
                } else if (auto* l = dynamic_cast<CGeoLine*>(pGeo)) {
                    // Plain lines and points get z = 0; other geometry types leave the points
                    // empty.
                    for (long k = 0; k < l->GetPointCount(); ++k)
                        rec.points.emplace_back(l->GetPoints()[k].x, l->GetPoints()[k].y, 0.0);
                } else if (auto* p = dynamic_cast<CGeoPoint*>(pGeo)) {
                    rec.points.emplace_back(p->GetPoint2D().x, p->GetPoint2D().y, 0.0);
                }
            }
            for (int i = 0; i < infos.GetSize(); ++i) {
                COleVariant v;
                rs->GetFieldValue(infos[i].m_strName, v);
                // Keys compare case-sensitively, so the accessors need the field name exactly as
                // spelled here.
                rec.values[static_cast<const char*>(infos[i].m_strName)] = v;
            }
            out.push_back(std::move(rec));
        }
    }
    delete pGeo;
    pDataset->ReleaseRecordset(rs);
    return out;
}

FieldShape ShapeOf(CDatasetVector* pDataset, const char* pszField)
{
    CTvFieldInfo info;
    // A null dataset gives the same {-1, 0} as a missing field.
    if (!pDataset || !pDataset->GetFieldInfo(CString(pszField), info, 4))
        return {-1, 0};
    return {info.m_nType, info.m_lSize};
}

std::vector<CPoint3D> PointsOf(const CGeoLineM& line)
{
    std::vector<CPoint3D> out;
    for (long k = 0; k < line.GetPointCount(); ++k)
        out.push_back(line.GetPoints()[k]);
    return out;
}

}  // namespace tvtest
