/*
 * Converts points in place between two coordinate systems, using a conversion that is worked out
 * once and cached. Replacing a system drops the cached state; Prepare rebuilds it on demand,
 * choosing plain scaling or the route over geographic coordinates, and ConvertPoint then follows
 * that choice for each point. The cached members are mutable, so even const calls may change them.
 */
#include "tvproj/TvPJTranslator.h"

#include "tvproj/TvPJHandle.h"
#include "tvproj/TvPJTables.h"

#include <string>

namespace {

std::string EpsgName(long nCode)
{
    return "EPSG:" + std::to_string(nCode);
}

}  // namespace

CTvPJTranslator::CTvPJTranslator() : m_nPrepared(0), m_mode(modeNone)
{
}

// Copies only the two systems. The datum handle has a single owner, so the copy prepares its own
// at first use.
CTvPJTranslator::CTvPJTranslator(const CTvPJTranslator& other)
    : m_src(other.m_src), m_des(other.m_des), m_nPrepared(0), m_mode(modeNone)
{
}

CTvPJTranslator& CTvPJTranslator::operator=(const CTvPJTranslator& other)
{
    if (this != &other) {
        m_src = other.m_src;
        m_des = other.m_des;
        ResetConversion();
    }
    return *this;
}

// Defined here, where tv::PJHandle is a complete type, as the unique_ptr member needs for deleting
// it.
CTvPJTranslator::~CTvPJTranslator() = default;

void CTvPJTranslator::ResetConversion()
{
    // Prepare sets the handle only when the geographic systems differ, so an old one left here
    // would be applied to a pair that needs none.
    m_pDatum.reset();
    m_mode = modeNone;
    m_nPrepared = 0;
}

BOOL CTvPJTranslator::Set(const CTvPJCoordSys& src, const CTvPJCoordSys& des)
{
    m_src = src;
    m_des = des;
    ResetConversion();
    return IsValid();
}

void CTvPJTranslator::SetPJCoordSysSrc(const CTvPJCoordSys& src)
{
    m_src = src;
    ResetConversion();
}

void CTvPJTranslator::SetPJCoordSysDes(const CTvPJCoordSys& des)
{
    m_des = des;
    ResetConversion();
}

BOOL CTvPJTranslator::Create()
{
    ResetConversion();
    return Prepare() ? TRUE : FALSE;
}

BOOL CTvPJTranslator::Create(const CTvPJCoordSys& src, const CTvPJCoordSys& des)
{
    return Set(src, des);
}

BOOL CTvPJTranslator::IsValid() const
{
    return Prepare() ? TRUE : FALSE;
}

bool CTvPJTranslator::Prepare() const
{
    // A failure is remembered as well; only ResetConversion, which Create calls first, leads to
    // another try.
    if (m_nPrepared != 0)
        return m_nPrepared > 0;
    // Marked as failed up front, so each early return below leaves that answer behind.
    m_nPrepared = -1;
    const bool bSrcPlanar = m_src.GetType() == CTvPJCoordSys::ctPlanar;
    const bool bDesPlanar = m_des.GetType() == CTvPJCoordSys::ctPlanar;
    if (bSrcPlanar != bDesPlanar)
        return false;
    if (!m_src.Prepare() || !m_des.Prepare())
        return false;
    if (bSrcPlanar) {
        m_mode = modeScale;
    } else {
        const long nSrc = m_src.GetGCS().GetType();
        const long nDes = m_des.GetGCS().GetType();
        if (nSrc != nDes) {
            std::unique_ptr<tv::PJHandle> datum(new tv::PJHandle());
            if (!datum->CreateBetween(EpsgName(nSrc), EpsgName(nDes)))
                return false;
            m_pDatum = std::move(datum);
        }
        m_mode = modeEarth;
    }
    m_nPrepared = 1;
    return true;
}

bool CTvPJTranslator::ConvertPoint(double& x, double& y, bool bInverse) const
{
    const CTvPJCoordSys& from = bInverse ? m_des : m_src;
    const CTvPJCoordSys& to = bInverse ? m_src : m_des;
    // Works on copies, so a step that fails midway leaves x and y as they were.
    double u = x, v = y;
    if (m_mode == modeScale) {
        // From unit 10000 to unit 1000 the factor is 10, so 2.5 becomes 25; the inverse swaps the
        // units and gives 0.1.
        const double f = static_cast<double>(from.m_nUnits) / static_cast<double>(to.m_nUnits);
        x = u * f;
        y = v * f;
        return true;
    }
    if (from.GetType() == CTvPJCoordSys::ctProjected && !from.ProjectPoint(u, v, true))
        return false;
    if (m_pDatum && !m_pDatum->Transform(u, v, bInverse))
        return false;
    if (to.GetType() == CTvPJCoordSys::ctProjected && !to.ProjectPoint(u, v, false))
        return false;
    x = u;
    y = v;
    return true;
}

BOOL CTvPJTranslator::Convert(CPoint2D* pPoints, long nCount, int bInverse) const
{
    // With a count of 0 the result tells just whether the conversion could be prepared.
    if (nCount < 0 || (nCount > 0 && !pPoints) || !Prepare())
        return FALSE;
    BOOL bAll = TRUE;
    for (long i = 0; i < nCount; ++i)
        if (!ConvertPoint(pPoints[i].x, pPoints[i].y, bInverse != 0))
            bAll = FALSE;
    return bAll;
}
