/*
 * Keeps a geographic system as its code alone; the name and datum are looked up from the table on
 * request. Set admits known codes only, so comparing codes is enough for equality.
 */
#include "tvproj/TvPJGeoCoordSys.h"

#include "tvproj/TvPJTables.h"

namespace {
const long kWgs84 = 4326;
}

CTvPJGeoCoordSys::CTvPJGeoCoordSys() : m_nType(kWgs84)
{
}

BOOL CTvPJGeoCoordSys::Set(long nType)
{
    if (!tv::FindGeoCoordSys(nType))
        return FALSE;
    m_nType = nType;
    return TRUE;
}

CString CTvPJGeoCoordSys::GetName() const
{
    const tv::GeoCoordSysDef* def = tv::FindGeoCoordSys(m_nType);
    return def ? CString(def->pszName) : CString();
}

CTvPJDatum CTvPJGeoCoordSys::GetDatum() const
{
    CTvPJDatum datum;
    if (const tv::GeoCoordSysDef* def = tv::FindGeoCoordSys(m_nType))
        datum.Set(def->nDatumCode);
    return datum;
}
