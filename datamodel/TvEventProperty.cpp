/*
 * Compares two event table descriptions for equality, leaving at the first difference and choosing
 * the measure fields by event type.
 */
#include "datamodel/TvEventProperty.h"

namespace {

bool Same(const CString& a, const CString& b)
{
    return a.CompareNoCase(b) == 0;
}

}  // namespace

int CTvEventProperty::operator==(const CTvEventProperty& other) const
{
    if (m_nEventType != other.m_nEventType || !Same(m_strProp7, other.m_strProp7))
        return 0;
    if (!Same(m_strProp1, other.m_strProp1))
        return 0;
    // Only the measure fields that the event type uses count: two point events stay equal even
    // when their from and to fields differ.
    if (m_nEventType == 1) {
        if (!Same(m_strMeasureField, other.m_strMeasureField))
            return 0;
    } else if (m_nEventType == 2) {
        if (!Same(m_strFromMeasureField, other.m_strFromMeasureField) ||
            !Same(m_strToMeasureField, other.m_strToMeasureField))
            return 0;
    } else {
        return 0;
    }
    if (!Same(m_strProp2, other.m_strProp2) || !Same(m_strProp3, other.m_strProp3) ||
        !Same(m_strProp4, other.m_strProp4) || !Same(m_strProp5, other.m_strProp5))
        return 0;
    return 1;
}
