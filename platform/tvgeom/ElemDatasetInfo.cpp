/*
 * Derives a dataset's default tolerances from the size of its bounds, and clears or tests them.
 * The bounds are read at the time of the call, so a later SetBounds leaves the tolerances as they
 * were.
 */
#include "tvgeom/ElemDatasetInfo.h"

#include <cmath>
#include <type_traits>

static_assert(std::is_trivially_copyable<CElemDatasetInfo>::value,
              "the dataset-info record is copied byte for byte");

namespace {

// The larger side of the bounds, or 1 when the bounds have no usable extent.
double ReferenceSize(const CRect2D& rc)
{
    // fmax passes over a NaN when the other side is a number, so one usable side is enough.
    double s = std::fmax(std::fabs(rc.Width()), std::fabs(rc.Height()));
    if (!std::isfinite(s) || s < TV_TOLERANCE)
        return 1.0;
    return s;
}

}  // namespace

void CElemDatasetInfo::SetToleranceToDefault()
{
    const double s = ReferenceSize(m_rcBounds);
    m_dTolFuzzy = s / 1000000.0;
    m_dTolNodeSnap = s / 10000.0;
    m_dTolDangle = s / 10000.0;
    m_dTolGrain = s / 1000.0;
    // Bounds of 2000 by 500 give s = 2000 and 0.2 squared, 0.04, here.
    m_dTolSmallPolygon = (s / 10000.0) * (s / 10000.0);
}

void CElemDatasetInfo::EmptyTolerance()
{
    m_dTolFuzzy = m_dTolDangle = m_dTolNodeSnap = m_dTolSmallPolygon = m_dTolGrain = 0.0;
}

int CElemDatasetInfo::IsToleranceEmpty() const
{
    return (m_dTolFuzzy < TV_TOLERANCE && m_dTolDangle < TV_TOLERANCE && m_dTolNodeSnap < TV_TOLERANCE &&
            m_dTolSmallPolygon < TV_TOLERANCE && m_dTolGrain < TV_TOLERANCE)
               ? 1
               : 0;
}
