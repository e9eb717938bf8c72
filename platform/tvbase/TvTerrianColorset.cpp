/*
 * Turns an elevation into a colour by picking one of two ramps and a position along it. GetColor
 * chooses the ramps, the set's own or a shared default pair when it has none, and Colour decides
 * which ramp applies and where the value lies in it. Range and water level come from the set being
 * asked in both cases.
 */
#include "tvbase/TvTerrianColorset.h"

#include <algorithm>

namespace {

const double kDefaultCeiling = 8848.400390625;
const double kDefaultFloor = -11023.0;
const double kDefaultWaterLevel = 0.0;

const COLORREF kWaterRamp[] = {RGB(8, 29, 88), RGB(34, 94, 168), RGB(65, 182, 196), RGB(161, 218, 180)};
const COLORREF kLandRamp[] = {RGB(26, 150, 65), RGB(166, 217, 106), RGB(255, 255, 191), RGB(253, 174, 97),
                              RGB(166, 97, 26), RGB(140, 140, 140), RGB(255, 255, 255)};

void FillRamp(CTvColorsetEx& ramp, const COLORREF* pColors, int nCount)
{
    ramp.RemoveAll();
    for (int i = 0; i < nCount; ++i)
        ramp.Add(pColors[i]);
}

double Position(double z, double from, double to)
{
    // Written as a negation so that an empty or reversed range, or a NaN bound, gives 0 instead of
    // reaching the division.
    if (!(to > from))
        return 0.0;
    return (z - from) / (to - from);
}

}  // namespace

CTvTerrianColorset::CTvTerrianColorset()
    : m_dZCeiling(kDefaultCeiling), m_dZFloor(kDefaultFloor), m_dWaterLevel(kDefaultWaterLevel)
{
}

void CTvTerrianColorset::CreateDefault()
{
    FillRamp(*this, kLandRamp, static_cast<int>(sizeof kLandRamp / sizeof kLandRamp[0]));
    FillRamp(m_waterColors, kWaterRamp, static_cast<int>(sizeof kWaterRamp / sizeof kWaterRamp[0]));
    m_dZCeiling = kDefaultCeiling;
    m_dZFloor = kDefaultFloor;
    m_dWaterLevel = kDefaultWaterLevel;
}

BOOL CTvTerrianColorset::IsEmpty() const
{
    return CTvColorsetEx::IsEmpty() && m_waterColors.IsEmpty();
}

void CTvTerrianColorset::RemoveAll()
{
    CTvColorsetEx::RemoveAll();
    m_waterColors.RemoveAll();
}

COLORREF CTvTerrianColorset::GetColor(double dValue) const
{
    if (IsEmpty()) {
        // The default ramps, made once, over this set's own range.
        static const CTvTerrianColorset defaults = [] {
            CTvTerrianColorset c;
            c.CreateDefault();
            return c;
        }();
        return Colour(defaults, defaults.m_waterColors, dValue);
    }
    return Colour(*this, m_waterColors, dValue);
}

COLORREF CTvTerrianColorset::Colour(const CTvColorsetEx& land, const CTvColorsetEx& water, double dValue) const
{
    double lo = std::min(m_dZFloor, m_dZCeiling);
    double hi = std::max(m_dZFloor, m_dZCeiling);
    if (land.GetSize() == 0)
        return water.GetRampColor(Position(dValue, lo, hi));
    bool useWater = water.GetSize() > 0 && m_dWaterLevel > lo;
    double level = std::min(m_dWaterLevel, hi);
    // With the default range, -5511.5 lies at 5511.5 / 11023 = 0.5 of the water ramp. The
    // comparison is false for NaN, which therefore goes on to the land ramp.
    if (useWater && dValue < m_dWaterLevel)
        return water.GetRampColor(Position(dValue, lo, level));
    double base = useWater ? level : lo;
    return land.GetRampColor(Position(dValue, base, hi));
}

BOOL CTvTerrianColorset::operator==(const CTvTerrianColorset& other) const
{
    // The bounds compare exactly. A set without colours and one filled by CreateDefault are
    // unequal, though over the same range GetColor gives the same colours for both.
    return CTvColorsetEx::operator==(other) && m_waterColors == other.m_waterColors &&
           m_dZCeiling == other.m_dZCeiling && m_dZFloor == other.m_dZFloor && m_dWaterLevel == other.m_dWaterLevel;
}
