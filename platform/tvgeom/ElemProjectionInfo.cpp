/*
 * Replaces the stored coordinate system and marks the record modified, even when the new value
 * equals the old one.
 */
#include "tvgeom/ElemProjectionInfo.h"

void CElemProjectionInfo::SetCoordSys(const CTvPJCoordSys& coordSys)
{
    m_coordSys = coordSys;
    m_bModified = 1;
}
