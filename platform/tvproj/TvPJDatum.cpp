/*
 * Keeps a datum as its code alone and looks up the name and spheroid in the table of geographic
 * systems on request. Set refuses codes the table lacks, so the lookups find their entry.
 */
#include "tvproj/TvPJDatum.h"

#include "tvproj/TvPJTables.h"

namespace {
const long kWgs84Datum = 6326;
}

CTvPJDatum::CTvPJDatum() : m_nType(kWgs84Datum)
{
}

BOOL CTvPJDatum::Set(long nType)
{
    if (!tv::FindGeoCoordSysByDatum(nType))
        return FALSE;
    m_nType = nType;
    return TRUE;
}

CString CTvPJDatum::GetName() const
{
    const tv::GeoCoordSysDef* def = tv::FindGeoCoordSysByDatum(m_nType);
    return def ? CString(def->pszDatumName) : CString();
}

CTvPJSpheroid CTvPJDatum::GetSpheroid() const
{
    CTvPJSpheroid spheroid;
    if (const tv::GeoCoordSysDef* def = tv::FindGeoCoordSysByDatum(m_nType))
        spheroid.Set(def->nSpheroidCode);
    return spheroid;
}
