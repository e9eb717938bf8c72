/*
 * Range-checks alignment codes and compares text styles field by field, the primary part first.
 */
#include "tvgeom/TvTextStyle.h"

BOOL CTvTextStylePrimary::SetAlign(UINT nAlign)
{
    // A negative code wraps to a large UINT and is refused too.
    if (nAlign > 8)
        return FALSE;
    m_nAlign = nAlign;
    return TRUE;
}

bool CTvTextStylePrimary::operator==(const CTvTextStylePrimary& other) const
{
    // The setters store only TRUE or FALSE, so flags set with 1 and 2 compare equal.
    return m_nAlign == other.m_nAlign && m_bBold == other.m_bBold && m_bItalic == other.m_bItalic &&
           m_bUnderline == other.m_bUnderline && m_bStroke == other.m_bStroke && m_bOutline == other.m_bOutline &&
           m_bShadow == other.m_bShadow && m_bFixedSize == other.m_bFixedSize && m_bOpaque == other.m_bOpaque;
}

bool CTvTextStyle::operator==(const CTvTextStyle& other) const
{
    // The qualified call keeps this operator from calling itself; sizes must match exactly,
    // without tolerance.
    return CTvTextStylePrimary::operator==(other) && m_strFontName == other.m_strFontName &&
           m_dFontWidth == other.m_dFontWidth && m_dFontHeight == other.m_dFontHeight &&
           m_nColor == other.m_nColor && m_nBackColor == other.m_nBackColor && m_lAngle == other.m_lAngle;
}
