// A first tour of the library through the reference engine: a data source
// file in the working directory, a point and a region dataset with a few
// records, read back through queries.
#include "tvcore.h"
#include "engines/sqlite/tvsqlite.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string Text(const COleVariant& v)
{
    CString s;
    return tv::VariantToText(v, s) ? tv::ToUtf8(s) : std::string("(null)");
}

struct City {
    const char* name;
    double x, y;
    long population;
};

// Appends the records: add-new with a geometry, field values, update.
bool AddCities(CDatasetVector* pCities)
{
    const City cities[] = {{"北京", 116.40, 39.90, 21540000}, {"上海", 121.47, 31.23, 24280000},
                           {"广州", 113.26, 23.13, 18680000}, {"成都", 104.07, 30.67, 20940000}};
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";  // an empty recordset that takes new records
    CTvRecordset* rs = pCities->Query(none);
    if (!rs)
        return false;
    bool ok = true;
    for (const City& c : cities) {
        CGeoPoint pt(CPoint2D(c.x, c.y));
        if (rs->AddNew(&pt, 0) < 0) {
            ok = false;
            break;
        }
        rs->SetFieldValue("Name", COleVariant(CString(c.name)));
        rs->SetFieldValue("Population", COleVariant(c.population));
        ok = rs->Update() && ok;
    }
    pCities->ReleaseRecordset(rs);
    return ok;
}

bool AddProvince(CDatasetVector* pRegions)
{
    CTvRecordset* rs = pRegions->Query(CTvQueryDef());
    if (!rs)
        return false;
    const CPoint2D ring[] = {CPoint2D(115.4, 39.4), CPoint2D(117.5, 39.4), CPoint2D(117.5, 41.1),
                             CPoint2D(115.4, 41.1)};
    CGeoRegion region;
    region.MakePolygon(ring, 4);
    bool ok = rs->AddNew(&region, 0) >= 0;
    ok = ok && rs->SetFieldValue("Name", CString("北京市")) && rs->Update();
    pRegions->ReleaseRecordset(rs);
    return ok;
}

}  // namespace

int main()
{
    const CString path = "quickstart.tvdb";
    DeleteFile(path);  // start afresh on every run

    std::unique_ptr<CTvSqliteDataSource> source(new CTvSqliteDataSource());
    if (!source->Create(path, 0, CString())) {
        std::printf("cannot create %s\n", path.GetString());
        return 1;
    }
    source->SetDescription("quickstart");

    const CRect2D bounds(73.0, 54.0, 135.0, 18.0);
    CDatasetVector* cities = source->CreateDatasetVector("Cities", CElemDatasetInfo::Point, 0, bounds);
    CDatasetVector* regions = source->CreateDatasetVector("Provinces", CElemDatasetInfo::Region, 0, bounds);
    if (!cities || !regions)
        return 1;
    CTvEngToolKit::CreateValidField(cities, "Name", dbText, 32, 0);
    CTvEngToolKit::CreateValidField(cities, "Population", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(regions, "Name", dbText, 32, 0);
    if (!AddCities(cities) || !AddProvince(regions))
        return 1;
    source->SaveInfo();
    source->Close();

    // Open the file again, as another program would.
    source.reset(new CTvSqliteDataSource());
    if (!source->Open(path, 0UL, CString())) {
        std::printf("cannot open %s\n", path.GetString());
        return 1;
    }
    std::printf("data source %s: %ld datasets\n", path.GetString(), source->GetDatasetCount());
    for (long i = 0; i < source->GetDatasetCount(); ++i) {
        CTvDataset* ds = source->GetDatasetAt(i);
        const CRect2D rc = ds->GetBounds();
        std::printf("  %-10s type %2d, %ld records, bounds (%.2f, %.2f, %.2f, %.2f)\n", ds->GetName().GetString(),
                    static_cast<int>(ds->GetType()), ds->GetObjectCount(), rc.left, rc.top, rc.right, rc.bottom);
    }

    // A data source opened from a file hands out its datasets closed: their
    // names, types, counts and bounds (above) come from the stored
    // description, but a query on a closed dataset fails (13200 "dataset not
    // open") and answers null. Open each dataset before its records are used.
    cities = static_cast<CDatasetVector*>(source->GetDataset("Cities"));
    regions = static_cast<CDatasetVector*>(source->GetDataset("Provinces"));
    if (!cities || !regions || !cities->Open() || !regions->Open()) {
        std::printf("cannot open the datasets\n");
        return 1;
    }

    // Every city, largest first.
    CTvQueryDef byPopulation;
    byPopulation.m_strSort = "ORDER BY Population DESC";
    CTvRecordset* rs = cities->Query(byPopulation);
    std::printf("cities by population:\n");
    CElemGeometry* geo = nullptr;  // one variable for the whole loop
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        COleVariant name, population;
        rs->GetFieldValue("Name", name);
        rs->GetFieldValue("Population", population);
        CPoint2D pt;
        if (rs->GetGeometry(geo) && geo->GetCenterPoint(pt))
            std::printf("  #%ld %s %s at (%.2f, %.2f)\n", rs->GetID(), Text(name).c_str(), Text(population).c_str(),
                        pt.x, pt.y);
    }
    delete geo;
    cities->ReleaseRecordset(rs);

    // The cities inside the province: a spatial query against its region.
    CTvRecordset* provinces = regions->Query(CTvQueryDef());
    CElemGeometry* province = nullptr;
    if (provinces && provinces->GetGeometry(province)) {
        COleVariant area;
        provinces->GetFieldValue("TvArea", area);
        std::printf("province area %s square degrees\n", Text(area).c_str());
        CTvQueryDef inside;
        inside.m_nQueryType = CTvQueryDef::QueryContainedBy;
        inside.m_pGeometry = static_cast<CGeoRegion*>(province);
        CTvRecordset* found = cities->Query(inside);
        std::printf("cities in the province: %ld\n", found ? found->GetRecordCount() : -1L);
        for (; found && !found->IsEOF(); found->MoveNext()) {
            COleVariant name;
            found->GetFieldValue("Name", name);
            std::printf("  %s\n", Text(name).c_str());
        }
        cities->ReleaseRecordset(found);
    }
    delete province;
    regions->ReleaseRecordset(provinces);

    const COleVariant largest = cities->Statistic("Population", 1);
    std::printf("largest population: %s\n", Text(largest).c_str());
    source->Close();
    return 0;
}
