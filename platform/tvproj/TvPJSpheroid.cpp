// Spheroids and the geodesic measures on them (PROJ's geodesic routines).
#include "tvproj/TvPJSpheroid.h"

#include "tvproj/TvPJTables.h"

#include <geodesic.h>

#include <cmath>

namespace {

const long kWgs84Spheroid = 7030;

bool IsLonLat(const CPoint2D& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.y) <= 90.0;
}

// Checks the whole array before a measure starts, so one bad point rejects the input and no
// partial result is formed. A null array passes only with a count of 0.
bool ValidInput(const CPoint2D* pPoints, long nCount, long nDistUnits)
{
    if (nCount < 0 || nDistUnits <= 0 || (nCount > 0 && !pPoints))
        return false;
    for (long i = 0; i < nCount; ++i)
        if (!IsLonLat(pPoints[i]))
            return false;
    return true;
}

}  // namespace

CTvPJSpheroid::CTvPJSpheroid()
{
    // The result is used without a null test, so the table must keep a row for spheroid 7030.
    const tv::GeoCoordSysDef* def = tv::FindGeoCoordSysBySpheroid(kWgs84Spheroid);
    m_nType = def->nSpheroidCode;
    m_strName = def->pszSpheroidName;
    m_dAxis = def->dAxis;
    m_dFlatten = 1.0 / def->dInverseFlatten;
}

BOOL CTvPJSpheroid::Set(long nType)
{
    const tv::GeoCoordSysDef* def = tv::FindGeoCoordSysBySpheroid(nType);
    if (!def)
        return FALSE;
    m_nType = def->nSpheroidCode;
    m_strName = def->pszSpheroidName;
    m_dAxis = def->dAxis;
    m_dFlatten = 1.0 / def->dInverseFlatten;
    return TRUE;
}

BOOL CTvPJSpheroid::SetAxis(double dAxis)
{
    if (!std::isfinite(dAxis) || dAxis <= 0.0)
        return FALSE;
    // Going through Set takes the table's own axis and flattening: 6378137.0004 is within the
    // tolerance and ends up as exactly 6378137.0.
    if (const tv::GeoCoordSysDef* def = tv::FindGeoCoordSysByAxis(dAxis))
        return Set(def->nSpheroidCode);
    m_nType = 0;
    m_strName = "Sphere";
    m_dAxis = dAxis;
    m_dFlatten = 0.0;
    return TRUE;
}

double CTvPJSpheroid::GetGeodesicLength(const CPoint2D* pPoints, long nCount, long nDistUnits) const
{
    if (!ValidInput(pPoints, nCount, nDistUnits))
        return -1.0;
    geod_geodesic g;
    geod_init(&g, m_dAxis, m_dFlatten);
    double dMetres = 0.0;
    for (long i = 1; i < nCount; ++i) {
        double s12 = 0.0;
        // The geodesic routines take latitude before longitude, hence y before x.
        geod_inverse(&g, pPoints[i - 1].y, pPoints[i - 1].x, pPoints[i].y, pPoints[i].x, &s12, nullptr, nullptr);
        dMetres += s12;
    }
    // With unit 10000000 one unit is 1000 metres, so 1500 metres give 1.5.
    return dMetres / tv::MetresPerUnit(nDistUnits);
}

BOOL CTvPJSpheroid::GetGeodesicArea(const CPoint2D* pPoints, long nCount, long nDistUnits, double& dArea) const
{
    if (!ValidInput(pPoints, nCount, nDistUnits))
        return FALSE;
    // A closing point equal to the first adds nothing but a zero edge.
    if (nCount > 1 && pPoints[nCount - 1].x == pPoints[0].x && pPoints[nCount - 1].y == pPoints[0].y)
        --nCount;
    // Tested after the closing point is dropped: A, B, A counts as two points and has area 0.
    if (nCount < 3) {
        dArea = 0.0;
        return TRUE;
    }
    geod_geodesic g;
    geod_init(&g, m_dAxis, m_dFlatten);
    geod_polygon poly;
    geod_polygon_init(&poly, 0);
    for (long i = 0; i < nCount; ++i)
        geod_polygon_addpoint(&g, &poly, pPoints[i].y, pPoints[i].x);
    double dSquareMetres = 0.0;
    // The 0 keeps counter-clockwise as the positive direction and the 1 asks for a signed area.
    // The call also adds the edge from the last point back to the first.
    geod_polygon_compute(&g, &poly, 0, 1, &dSquareMetres, nullptr);
    const double m = tv::MetresPerUnit(nDistUnits);
    // Areas scale with the square of the unit: 2000000 square metres in units of 1000 metres give
    // 2.
    dArea = dSquareMetres / (m * m);
    return TRUE;
}
