/*
 * Gives the style's fields access by position through one table of member pointers, so that
 * comparing, reading and writing share a single order.
 */
#include "tvgeom/TvGeoStyle.h"

namespace {

// Entry k - 1 is word k: GetWord(4) reads kWords[3], the pen style. Reordering entries changes
// what callers' word numbers mean.
int32_t CTvGeoStyle::* const kWords[CTvGeoStyle::kWordCount] = {
    &CTvGeoStyle::m_nSymbolID,   &CTvGeoStyle::m_nSymbolSize,     &CTvGeoStyle::m_nSymbolColor,
    &CTvGeoStyle::m_nPenStyle,   &CTvGeoStyle::m_nPenColor,       &CTvGeoStyle::m_nPenWidth,
    &CTvGeoStyle::m_nBrushStyle, &CTvGeoStyle::m_nBrushColor,     &CTvGeoStyle::m_nBrushBackColor,
    &CTvGeoStyle::m_nBrushOpaqueRate};

}  // namespace

bool CTvGeoStyle::operator==(const CTvGeoStyle& other) const
{
    for (auto word : kWords) {
        if (this->*word != other.*word)
            return false;
    }
    return true;
}

int32_t CTvGeoStyle::GetWord(int k) const
{
    if (k < 1 || k > kWordCount)
        return 0;
    return this->*kWords[k - 1];
}

BOOL CTvGeoStyle::SetWord(int k, int32_t nValue)
{
    if (k < 1 || k > kWordCount)
        return FALSE;
    this->*kWords[k - 1] = nValue;
    return TRUE;
}
