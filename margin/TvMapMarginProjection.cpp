// Sheet projections, the final conversion of a margin and paper sizes in
// degrees.
#include "margin/TvMapMargin.h"

#include "datamodel/TvDataSource.h"
#include "margin/TvMarginUtil.h"
#include "tvbase/TvOperator.h"
#include "tvproj/TvPJTranslator.h"
#include "vector/DatasetVector.h"

#include <cmath>

namespace {

const long kBeijing1954 = 4214;
const long kGaussKruger = 43005;
const long kLambertConic = 43020;
const long kMetre = 10000;

// Zones counted from the west edge of a sheet.
long ZoneOf3(double dLeft)
{
    return static_cast<long>(std::floor((dLeft - 1.5) / 3.0 + 1e-10)) + 1;
}

long ZoneOf6(double dLeft)
{
    return static_cast<long>(std::floor(dLeft / 6.0 + 1e-10)) + 1;
}

bool Uses3DegreeZones(long nScale)
{
    return nScale == 5000 || nScale == 10000;
}

bool Uses6DegreeZones(long nScale)
{
    return nScale >= 25000 && nScale <= 500000;
}

// Two systems of the same definition project alike.
bool SameDefinition(const CTvPJCoordSys& a, const CTvPJCoordSys& b)
{
    return a.GetType() == b.GetType() && a.GetUnits() == b.GetUnits() && a.GetName() == b.GetName() &&
           a.GetGCS() == b.GetGCS() && a.GetProjection().GetType() == b.GetProjection().GetType() &&
           a.GetParams() == b.GetParams();
}

}  // namespace

void CTvMapMargin::MakeDefaultPJCoordSys(CTvDataSource* pDataSource)
{
    CTvPJCoordSys current;
    if (pDataSource)
        pDataSource->GetProjection(current);
    else
        current = m_PJCoordSys;
    if (IsValidPJCoordSys(current)) {
        if (!SameDefinition(current, m_PJCoordSys))
            m_PJCoordSys = current;
        return;
    }

    CTvPJParams params;
    long nProjection = kGaussKruger;
    CString strName;
    if (Uses3DegreeZones(m_nScaleType)) {
        const long zone = ZoneOf3(m_rcMapBounds.left);
        params.m_dFalseEasting = zone * 1000000.0 + 500000.0;
        params.m_dCentralMeridian = 3.0 * zone;
        params.m_dScaleFactor = 1.0;
    } else if (Uses6DegreeZones(m_nScaleType)) {
        const long zone = ZoneOf6(m_rcMapBounds.left);
        params.m_dFalseEasting = zone * 1000000.0 + 500000.0;
        params.m_dCentralMeridian = 6.0 * zone - 3.0;
        params.m_dScaleFactor = 1.0;
    } else if (m_nScaleType == 1000000) {
        nProjection = kLambertConic;
        params.m_dCentralMeridian = 105.0;
        params.m_dCentralParallel = 0.0;
        params.m_dStandardParallel1 = 25.0;
        params.m_dStandardParallel2 = 47.0;
        strName = tv::LoadText(13215);
    } else {
        // Large-scale sheets have no default projection: the system stays
        // unfit and the sheet does not validate.
        if (!SameDefinition(current, m_PJCoordSys))
            m_PJCoordSys = current;
        return;
    }
    CTvPJGeoCoordSys gcs = current.GetGCS();
    gcs.Set(kBeijing1954);
    CTvPJObject projection;
    projection.Set(nProjection);
    current.Set(strName, gcs, projection, params, kMetre);
    // A system of the same definition is kept with its prepared projection
    // (sheets of one zone made one after the other).
    if (SameDefinition(current, m_PJCoordSys))
        return;
    m_PJCoordSys = current;
    m_PJCoordSys.Create();
}

void CTvMapMargin::MakeRightPrj()
{
    if (m_PJCoordSys.GetType() != CTvPJCoordSys::ctProjected ||
        m_PJCoordSys.GetProjection().GetType() != kGaussKruger)
        return;
    if (!Uses3DegreeZones(m_nScaleType) && !Uses6DegreeZones(m_nScaleType))
        return;
    const CTvPJGeoCoordSys gcs = m_PJCoordSys.GetGCS();
    const CTvPJObject projection = m_PJCoordSys.GetProjection();
    const long nUnits = m_PJCoordSys.GetUnits();
    CTvPJParams params = m_PJCoordSys.GetParams();

    long zone = 0;
    double dMeridian = 0.0;
    if (Uses3DegreeZones(m_nScaleType)) {
        zone = ZoneOf3(m_rcMapBounds.left);
        dMeridian = 3.0 * zone;
    } else {
        zone = ZoneOf6(m_rcMapBounds.left);
        dMeridian = 6.0 * zone - 3.0;
    }
    if (!(std::fabs(params.m_dCentralMeridian - dMeridian) < 1e-10)) {
        params.m_dCentralMeridian = dMeridian;
        // A false easting that carries a zone prefix follows the zone.
        if (std::fabs(params.m_dFalseEasting) > 1000000.0)
            params.m_dFalseEasting = zone * 1000000.0 + 500000.0;
    } else if (m_PJCoordSys.GetName().IsEmpty()) {
        // Nothing would change: the prepared projection is kept.
        return;
    }
    m_PJCoordSys.Set("", gcs, projection, params, nUnits);
    m_PJCoordSys.Create();
}

int CTvMapMargin::RectifyPJCoordinate(CDatasetVector* pDataset)
{
    if (!pDataset || !m_pDataSource)
        return 0;
    CTvPJCoordSys target;
    m_pDataSource->GetProjection(target);
    // A planar data source is not referenced to the earth: the margin keeps
    // the coordinates of its own system.
    if (target.GetType() == CTvPJCoordSys::ctPlanar)
        return 1;
    CTvPJTranslator translator;
    if (!translator.Set(m_PJCoordSys, target))
        return 0;
    return pDataset->PJConvert(&translator, 1) ? 1 : 0;
}

int CTvMapMargin::ConvertBLSize(const CPoint2D& pnt, CSize2D& size)
{
    if (m_rcMapBounds.IsRectEmpty() || m_nScaleType < 500 || !IsValidPJCoordSys(m_PJCoordSys))
        return 0;
    const long nUnits = m_PJCoordSys.GetUnits();
    if (nUnits <= 0)
        return 0;
    CPoint2D P = pnt;
    if (!m_PJCoordSys.Forward(&P, 1))
        return 0;
    // Coordinate units per paper millimetre.
    const double k = static_cast<double>(m_nScaleType) * 10.0 / static_cast<double>(nUnits);
    CSize2D result(size.cx * k, size.cy * k);
    if (std::fabs(result.cx) >= 1e-10) {
        CPoint2D pts[2] = {P, CPoint2D(P.x + result.cx, P.y)};
        if (!m_PJCoordSys.Inverse(pts, 2))
            return 0;
        result.cx = CTvOperator::Distance(pts[0], pts[1]);
    }
    if (std::fabs(result.cy) >= 1e-10) {
        CPoint2D pts[2] = {P, CPoint2D(P.x, P.y + result.cy)};
        if (!m_PJCoordSys.Inverse(pts, 2))
            return 0;
        result.cy = CTvOperator::Distance(pts[0], pts[1]);
    }
    size = result;
    return 1;
}
