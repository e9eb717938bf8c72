/*
 * Compares two parameter records member by member with exact floating-point equality, so a tiny
 * rounding difference or a NaN makes them unequal.
 */
#include "tvproj/TvPJParams.h"

bool CTvPJParams::operator==(const CTvPJParams& other) const
{
    return m_dFalseEasting == other.m_dFalseEasting && m_dFalseNorthing == other.m_dFalseNorthing &&
           m_dCentralMeridian == other.m_dCentralMeridian && m_dCentralParallel == other.m_dCentralParallel &&
           m_dStandardParallel1 == other.m_dStandardParallel1 &&
           m_dStandardParallel2 == other.m_dStandardParallel2 && m_dScaleFactor == other.m_dScaleFactor;
}
