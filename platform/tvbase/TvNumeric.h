// Conversions of doubles to integers that are defined for every input:
// NaN gives 0 and values beyond the target range give its nearest end
// (a plain conversion would be undefined there).
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace tv {

// Toward zero, into the 64-bit range.
inline int64_t TruncateToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Toward zero, into the int range.
inline int TruncateToInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT_MAX;
    if (d <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(d);
}

inline int FloorToInt(double d) { return TruncateToInt(std::floor(d)); }
inline int CeilToInt(double d) { return TruncateToInt(std::ceil(d)); }

// To the nearest integer, halves away from zero, into the int range.
inline int RoundHalfAway(double d) { return TruncateToInt(d >= 0.0 ? d + 0.5 : d - 0.5); }

}  // namespace tv
