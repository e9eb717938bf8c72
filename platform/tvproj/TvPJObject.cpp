/*
 * Keeps a projection as a code checked against the projection table, from which the name is looked
 * up on request.
 */
#include "tvproj/TvPJObject.h"

#include "tvproj/TvPJTables.h"

CTvPJObject::CTvPJObject(long nType)
{
    Set(nType);
}

BOOL CTvPJObject::Set(long nType)
{
    if (!tv::FindProjection(nType))
        return FALSE;
    m_nType = nType;
    return TRUE;
}

CString CTvPJObject::GetName() const
{
    const tv::ProjectionDef* def = tv::FindProjection(m_nType);
    return def ? CString(def->pszName) : CString();
}
