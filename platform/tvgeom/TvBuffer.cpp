/*
 * Computes buffers through GEOS: the source is converted, buffered with the stored distance and
 * segment count, and the areas found become the points and part counts of the result.
 */
#include "tvgeom/TvBuffer.h"

#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeosBridge.h"

#include <cmath>

void CTvBuffer::SetParam(double dDistance, long nSegments)
{
    m_dDistance = dDistance;
    m_nSegments = nSegments >= 1 ? nSegments : 8;
}

BOOL CTvBuffer::CreateBuffer(const CElemGeometry& source, CGeoRegion& result) const
{
    if (!std::isfinite(m_dDistance))
        return FALSE;
    tv::GeosRef g = tv::GeosRefOf(source);
    if (!g)
        return FALSE;
    tv::GeosGeom buffer(GEOSBuffer_r(tv::Geos(), g.get(), m_dDistance, static_cast<int>(m_nSegments)));
    if (!buffer)
        return FALSE;
    // The failures above return before result is touched.
    tv::PartRuns runs;
    if (!tv::AreaRuns(buffer.get(), runs)) {
        result.Empty();
        return FALSE;
    }
    result.Assign(std::move(runs.points), std::move(runs.counts));
    return TRUE;
}
