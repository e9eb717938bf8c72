// Reading field values of the network analyst's datasets: IDs as 32-bit
// integers and weights as doubles. Internal to the analyst.
#pragma once

#include "afx/OleVariant.h"

#include <cstdint>

namespace tv {
namespace net {

// An ID as the 32-bit integer it holds; 0 for no value.
inline int32_t ToID(const COleVariant& v)
{
    switch (v.vt) {
    case VT_I4:
        return static_cast<int32_t>(v.lVal);
    case VT_I2:
        return v.iVal;
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    default: {
        VARIANT out;
        VariantInit(&out);
        int32_t id = 0;
        if (VariantChangeType(&out, &v, 0, VT_I4) >= 0)
            id = static_cast<int32_t>(out.lVal);
        VariantClear(&out);
        return id;
    }
    }
}

// A weight as a double; false for no value or one that is not a number.
inline bool ToCost(const COleVariant& v, double& d)
{
    switch (v.vt) {
    case VT_R8:
        d = v.dblVal;
        return true;
    case VT_I4:
        d = v.lVal;
        return true;
    case VT_EMPTY:
    case VT_NULL:
        return false;
    default: {
        VARIANT out;
        VariantInit(&out);
        const bool ok = VariantChangeType(&out, &v, 0, VT_R8) >= 0;
        if (ok)
            d = out.dblVal;
        VariantClear(&out);
        return ok;
    }
    }
}

}  // namespace net
}  // namespace tv
