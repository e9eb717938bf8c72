/*
 * Stores one data source's description, units, coordinate-system kind, version and projection
 * text; a setter compares nothing first, so storing the value already held still marks the record
 * as modified.
 */
#include "tvgeom/ElemDataSourceInfo.h"

void CElemDataSourceInfo::SetDescription(const CString& str)
{
    m_strDescription = str;
    m_bModified = 1;
}

void CElemDataSourceInfo::SetDistanceUnit(long nUnit)
{
    m_lDistanceUnit = nUnit;
    m_bModified = 1;
}

void CElemDataSourceInfo::SetCoordinateUnit(long nUnit)
{
    m_lCoordinateUnit = nUnit;
    m_bModified = 1;
}

void CElemDataSourceInfo::SetCoordinateSystem(long nKind)
{
    m_lCoordinateSystem = nKind;
    m_bModified = 1;
}

void CElemDataSourceInfo::SetVersion(long nVersion)
{
    m_lVersion = nVersion;
    m_bModified = 1;
}

void CElemDataSourceInfo::SetProjectionString(const CString& str)
{
    m_strProjection = str;
    m_bModified = 1;
}
