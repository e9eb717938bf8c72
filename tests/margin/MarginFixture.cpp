#include "MarginFixture.h"

#include "datamodel/TvQueryDef.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "vector/DatasetVector.h"

namespace tvtest {

CTvPJCoordSys Geographic(long gcs)
{
    CTvPJGeoCoordSys g;
    EXPECT_TRUE(g.Set(gcs));
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetEarth(g, 0));
    return cs;
}

CTvPJCoordSys Planar(long units)
{
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetPlanar(units));
    return cs;
}

CTvPJCoordSys GaussKruger(long gcs, double meridian, double falseEasting, long units)
{
    CTvPJGeoCoordSys g;
    EXPECT_TRUE(g.Set(gcs));
    CTvPJParams params;
    params.m_dCentralMeridian = meridian;
    params.m_dFalseEasting = falseEasting;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("GK", g, CTvPJObject(43005), params, units));
    EXPECT_TRUE(cs.Create());
    return cs;
}

Geometries ReadAll(CDatasetVector* pDataset)
{
    Geometries out;
    if (!pDataset)
        return out;
    if (!pDataset->IsOpen())
        pDataset->Open();
    CTvRecordset* rs = pDataset->Query(CTvQueryDef());
    if (!rs)
        return out;
    rs->MoveFirst();
    while (!rs->IsEOF()) {
        CElemGeometry* g = nullptr;
        if (rs->GetGeometry(g) && g)
            out.emplace_back(g);
        else
            delete g;
        rs->MoveNext();
    }
    pDataset->ReleaseRecordset(rs);
    return out;
}

Geometries RunWriter(MarginSource& src, const std::function<int(CTvRecordset*)>& writer, int* pResult)
{
    static int counter = 0;
    CString name;
    name.Format("Written%d", ++counter);
    CDatasetVector* ds = src->CreateDatasetVector(name, CElemDatasetInfo::CAD, 0, CRect2D(0, 0, 0, 0));
    EXPECT_NE(nullptr, ds);
    if (!ds)
        return Geometries();
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    EXPECT_NE(nullptr, rs);
    const int result = writer(rs);
    if (pResult)
        *pResult = result;
    ds->ReleaseRecordset(rs);
    return ReadAll(ds);
}

std::vector<const CGeoText*> Texts(const Geometries& g)
{
    std::vector<const CGeoText*> out;
    for (const auto& p : g)
        if (p->GetType() == CTvElement::GeoText)
            out.push_back(static_cast<const CGeoText*>(p.get()));
    return out;
}

std::vector<const CGeoLine*> Lines(const Geometries& g)
{
    std::vector<const CGeoLine*> out;
    for (const auto& p : g)
        if (p->GetType() == CTvElement::GeoLine)
            out.push_back(static_cast<const CGeoLine*>(p.get()));
    return out;
}

CString TextOf(const CGeoText* t)
{
    return t ? t->GetText() : CString();
}

}  // namespace tvtest
