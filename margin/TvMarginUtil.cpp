/*
 * Loads string-table texts, parses the number at the start of a text, and builds, styles and
 * measures margin texts, answering 0 or FALSE when the input cannot be used.
 */
#include "margin/TvMarginUtil.h"

#include "tvgeom/GeoText.h"
#include "tvgeom/TvGeoStyle.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tv {

CString LoadText(UINT nId)
{
    CString s;
    s.LoadString(nId);
    return s;
}

long LeadingNumber(const char* psz)
{
    if (!psz)
        return 0;
    const char* p = psz;
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    long n = 0;
    while (*p >= '0' && *p <= '9') {
        // Once n reaches 1e9 further digits are passed over without being added: 12345678901 stops
        // at 1234567890 and is then cut to 1000000000.
        if (n < 1000000000L)
            n = n * 10 + (*p - '0');
        ++p;
    }
    if (n > 1000000000L)
        n = 1000000000L;
    return bNegative ? -n : n;
}

double LeadingReal(const char* psz)
{
    if (!psz)
        return 0.0;
    const char* p = psz;
    bool bNegative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    double d = 0.0;
    const std::from_chars_result r = std::from_chars(p, p + std::strlen(p), d, std::chars_format::general);
    // from_chars also reads inf and nan, so a parsed value must still prove finite; one out of
    // range is caught by ec.
    if (r.ec != std::errc() || !std::isfinite(d))
        return 0.0;
    return bNegative ? -d : d;
}

double TextWidth(const CString& strText, double dHeight)
{
    // The negated comparison turns away a NaN height too.
    if (strText.IsEmpty() || !(dHeight > 0.0))
        return 0.0;
    CGeoText text;
    if (!text.MakeText(CPoint2D(0.0, 0.0), strText, 0.0, dHeight, 0, "", 0, 0, 0, 0, 0, 0, 0, 0))
        return 0.0;
    return text.GetBounds().Width();
}

BOOL MakeMarginText(CGeoText& text, const CPoint2D& pnt, const CString& strText, double dHeight,
                    const CString& strFont, long nAngle, unsigned int nAlign, int bBold)
{
    if (!text.MakeText(pnt, strText, 0.0, dHeight, 0, strFont, nAngle, nAlign, bBold, 0, 0, 0, 0, 0))
        return FALSE;
    SetPlainStyle(text);
    return TRUE;
}

void SetPlainStyle(CElemGeometry& geometry)
{
    geometry.SetStyle(1, CTvGeoStyle(), "", 0xFFFF);
}

}  // namespace tv
