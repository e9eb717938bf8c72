/*
 * Turns a variant into plain text by switching on its type tag. Whole numbers go through one
 * helper and reals, including currency and dates, through another; both rest on std::to_chars,
 * which ignores the locale. Types without a case give an empty text.
 */
#include "tvbase/TvCrack.h"

#include "afx/OleVariant.h"

#include <charconv>
#include <cmath>

namespace {

CString Real(double d)
{
    // Handled apart from to_chars so that the sign bit of a NaN cannot reach the text.
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), d);
    return CString(buf, static_cast<int>(r.ptr - buf));
}

CString Whole(long long n)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof(buf), n);
    return CString(buf, static_cast<int>(r.ptr - buf));
}

}  // namespace

CString CTvCrack::strVARIANT(const COleVariant& v)
{
    switch (v.vt) {
    case VT_BSTR: {
        CString s;
        tv::VariantToText(v, s);
        return s;
    }
    case VT_I1: return Whole(v.cVal);
    case VT_UI1: return Whole(v.bVal);
    case VT_I2: return Whole(v.iVal);
    case VT_UI2: return Whole(v.uiVal);
    case VT_I4: return Whole(v.lVal);
    case VT_UI4: return Whole(v.ulVal);
    case VT_INT: return Whole(v.intVal);
    case VT_UINT: return Whole(v.uintVal);
    case VT_I8: return Whole(v.llVal);
    case VT_UI8: return Whole(static_cast<long long>(v.ullVal));
    case VT_R4: return Real(v.fltVal);
    case VT_R8: return Real(v.dblVal);
    // Currency is held as a whole number of ten-thousandths: 125000 becomes 12.5.
    case VT_CY: return Real(static_cast<double>(v.cyVal.int64) / 10000.0);
    case VT_DATE: return Real(v.date);
    case VT_BOOL: return v.boolVal ? "1" : "0";
    default: return "";
    }
}
