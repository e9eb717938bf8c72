/*
 * Builds coordinate systems for the margin tests, runs margin code against a scratch data source
 * and turns what it wrote into a list of geometries. RunWriter and Sheet each make a freshly named
 * dataset, have the code under test fill it and pass it to ReadAll. The lookup helpers return
 * pointers borrowed from that list, so the list must outlive them. Checks here use EXPECT, which
 * records a failure and carries on, so a helper still returns a value after one.
 */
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
        // The list takes ownership of each geometry it keeps; the else branch frees whatever a
        // failed call left in g, and deleting null does nothing. Skipped records leave no gap, so
        // list indexes match record positions only while no record is skipped.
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
    // The counter lasts as long as the process, so names run Written1, Written2 and never repeat,
    // even when calls share a source.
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
    // The writer's recordset is released before ReadAll queries the same dataset.
    ds->ReleaseRecordset(rs);
    return ReadAll(ds);
}

std::vector<const CGeoText*> Texts(const Geometries& g)
{
    std::vector<const CGeoText*> out;
    // Top-level records only: a text inside a compound is not listed, and CompoundWith finds
    // those.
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

void SetAllFlags(CTvMapMargin& m, int b)
{
    m.SetShowScale(b);
    m.SetShowMapName(b);
    m.SetShowInformation(b);
    m.SetShowAuthor(b);
    m.SetShowPublisher(b);
    m.SetShowGrid(b);
    m.SetShowNeighborTable(b);
    m.SetShowAltimeter(b);
    m.SetShowDepthGauge(b);
    m.SetShowSlopeRuler(b);
    m.SetShowNeighborKMGrid(b);
    m.SetShowThreeNorthGraph(b);
}

Geometries Sheet(MarginSource& src, CTvMapMargin& m, long scale, const CPoint2D& sw)
{
    static int counter = 0;
    CString name;
    name.Format("Sheet%d", ++counter);
    CTvDataset* ds = m.Generate(src.Get(), name, scale, sw, 1);
    EXPECT_NE(nullptr, ds);
    // A null dataset stays null through the cast, and ReadAll answers it with an empty list.
    return ReadAll(static_cast<CDatasetVector*>(ds));
}

const CGeoText* AsText(const Geometries& g, size_t i)
{
    // The bound is tested first, so an index past the end gives null.
    return i < g.size() && g[i]->GetType() == CTvElement::GeoText ? static_cast<const CGeoText*>(g[i].get())
                                                                    : nullptr;
}

const CGeoText* Find(const Geometries& g, const CString& s)
{
    for (const CGeoText* t : Texts(g))
        if (TextOf(t) == s)
            return t;
    return nullptr;
}

const CGeoCompound* CompoundWith(const Geometries& g, const CString& s)
{
    for (const auto& p : g) {
        if (p->GetType() != CTvElement::GeoCompound)
            continue;
        const CGeoCompound* c = static_cast<const CGeoCompound*>(p.get());
        // Direct elements only; a text in a nested compound is not found.
        for (long i = 0; i < c->GetElementCount(); ++i) {
            const CElemGeometry* e = c->GetElement(i);
            if (e->GetType() == CTvElement::GeoText && static_cast<const CGeoText*>(e)->GetText() == s)
                return c;
        }
    }
    return nullptr;
}

}  // namespace tvtest
