/*
 * Reads and edits a list of colours and blends neighbours to give a colour for a position from 0
 * to 1. Access to a single colour checks its index, while the ramp lookup clamps the position
 * instead.
 */
#include "tvbase/TvColorsetEx.h"

#include <cmath>

COLORREF CTvColorsetEx::GetColorAt(int i) const
{
    if (i < 0 || i >= m_aColors.GetSize())
        return 0;
    return m_aColors[i];
}

BOOL CTvColorsetEx::SetColor(int i, COLORREF clr)
{
    if (i < 0 || i >= m_aColors.GetSize())
        return FALSE;
    m_aColors[i] = clr;
    return TRUE;
}

COLORREF CTvColorsetEx::GetRampColor(double t) const
{
    int n = m_aColors.GetSize();
    if (n == 0)
        return 0;
    if (n == 1 || !(t > 0.0))
        return m_aColors[0] & 0xFFFFFFu;
    if (t >= 1.0)
        return m_aColors[n - 1] & 0xFFFFFFu;
    // With 3 colours and t = 0.75, x is 1.5, so the result lies halfway between colours 1 and 2.
    double x = t * (n - 1);
    int i = static_cast<int>(x);  // 0 <= i < n - 1
    // Rounding in the product could bring x up to n - 1, and i + 1 would then pass the end.
    if (i >= n - 1)
        i = n - 2;
    double f = x - i;
    COLORREF a = m_aColors[i];
    COLORREF b = m_aColors[i + 1];
    COLORREF out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        double ca = static_cast<double>((a >> shift) & 0xFF);
        double cb = static_cast<double>((b >> shift) & 0xFF);
        long c = std::lround(ca + (cb - ca) * f);
        out |= static_cast<COLORREF>(c < 0 ? 0 : (c > 255 ? 255 : c)) << shift;
    }
    return out;
}

BOOL CTvColorsetEx::operator==(const CTvColorsetEx& other) const
{
    if (m_aColors.GetSize() != other.m_aColors.GetSize())
        return FALSE;
    for (int i = 0; i < m_aColors.GetSize(); ++i)
        if (m_aColors[i] != other.m_aColors[i])
            return FALSE;
    return TRUE;
}
