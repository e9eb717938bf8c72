/*
 * Implements tagged values that own their text and byte arrays, the conversions between their
 * kinds, and a fixed-point currency amount. COleVariant is a thin owner over the plain VARIANT
 * functions: its constructors start from VariantInit, its copies go through VariantCopy and its
 * destructor through VariantClear. Conversions pass through VariantChangeType, which sends text
 * targets to ToText and brings most other sources down to one double before range-checking it into
 * the target. COleCurrency leans on the same number parser and converter. A VARIANT must be
 * initialised before it is the target of a copy, clear or conversion, since those read its vt to
 * decide what to free.
 */
#include "afx/OleVariant.h"

#include <cerrno>
#include <clocale>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

// ---------------------------------------------------------------------------
// SAFEARRAY of bytes
// ---------------------------------------------------------------------------
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    // Bytes are the one element type supported, which is why cbElements is fixed at 1 and the copy
    // and compare code can use the element count as a byte count.
    if (vt != VT_UI1)
        return nullptr;
    SAFEARRAY* psa = new SAFEARRAY{};
    psa->cDims = 1;
    psa->cbElements = 1;
    psa->rgsabound[0].cElements = cElements;
    psa->rgsabound[0].lLbound = lLbound;
    // An empty array keeps a null pvData, so null here means failure only when cElements is not
    // zero. Users of the array test the count before touching the data.
    psa->pvData = cElements ? std::calloc(cElements, 1) : nullptr;
    if (cElements && !psa->pvData) {
        delete psa;
        return nullptr;
    }
    return psa;
}

// The descriptor comes from new and the data from calloc, so each is released by its own
// counterpart. Null is accepted, and so is an empty array, whose pvData is null.
HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa) {
        std::free(psa->pvData);
        delete psa;
    }
    return S_OK;
}

SAFEARRAY* SafeArrayCopyVector(const SAFEARRAY* psa)
{
    if (!psa)
        return nullptr;
    // The copy keeps the lower bound of the source. A null result means either a null source or a
    // failed allocation.
    SAFEARRAY* copy = SafeArrayCreateVector(VT_UI1, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
    if (copy && psa->rgsabound[0].cElements)
        std::memcpy(copy->pvData, psa->pvData, psa->rgsabound[0].cElements);
    return copy;
}

// ---------------------------------------------------------------------------
// VARIANT basics
// ---------------------------------------------------------------------------
void VariantInit(VARIANT* pvarg)
{
    if (!pvarg)
        return;
    // Zeroing the whole struct also zeroes every union member. Nothing is freed here, so a variant
    // that still holds text or an array must go through VariantClear instead, or its memory leaks.
    std::memset(static_cast<void*>(pvarg), 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    // Text and byte arrays are the two kinds that own memory. The reset to VT_EMPTY afterwards
    // makes a second clear harmless.
    if (pvarg->vt == VT_BSTR)
        SysFreeString(pvarg->bstrVal);
    else if (pvarg->vt == (VT_ARRAY | VT_UI1))
        SafeArrayDestroy(pvarg->parray);
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    // Without this early exit a self-copy would go on to free and replace its own value.
    if (pvargDest == pvargSrc)
        return S_OK;
    VARIANT tmp;
    // The raw copy carries over whichever union member is in use; for text and arrays the pointer
    // is then replaced by a duplicate, so that the two variants never free the same memory.
    std::memcpy(static_cast<void*>(&tmp), pvargSrc, sizeof tmp);
    if (pvargSrc->vt == VT_BSTR) {
        // Copying by stored length rather than up to a terminator keeps zero bytes inside the
        // text.
        tmp.bstrVal = pvargSrc->bstrVal ? SysAllocStringLen(pvargSrc->bstrVal, SysStringByteLen(pvargSrc->bstrVal))
                                        : nullptr;
    } else if (pvargSrc->vt == (VT_ARRAY | VT_UI1)) {
        tmp.parray = SafeArrayCopyVector(pvargSrc->parray);
    }
    VariantClear(pvargDest);
    std::memcpy(static_cast<void*>(pvargDest), &tmp, sizeof tmp);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------
namespace {

// Parses a number in the C locale; surrounding blanks allowed, nothing else.
bool ParseNumber(const char* s, double& out)
{
    if (!s)
        return false;
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    in >> std::ws;
    // Empty or all-blank text ends here and is not a number, so it does not count as 0.
    if (in.eof())
        return false;
    double v;
    in >> v;
    // The failure test has to come before the second blank skip, because skipping at the end of
    // the stream can itself set the fail bit. " 12 " gives 12, while "12abc" stops at "a" and is
    // refused below.
    if (in.fail())
        return false;
    in >> std::ws;
    if (!in.eof())
        return false;
    out = v;
    return true;
}

// Writes a number in the C locale with up to `digits` significant digits.
std::string NumberText(double v, int digits)
{
    // As a stream in the classic locale with this precision and upper case
    // writes it ("%.*G"): at least two exponent digits ("1E+20"), "INF",
    // "NAN"; without a stream, which costs more than the number.
    char buf[64];
    // The precision rounds away binary noise: with 15 digits, 0.1 + 0.2 is written as "0.3".
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    if (r.ec != std::errc()) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out.precision(digits);
        out << std::uppercase << v;
        return out.str();
    }
    // Only the exponent letter and the words for infinity and not-a-number contain letters, so
    // digits and signs pass through unchanged.
    for (char* p = buf; p < r.ptr; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    return std::string(buf, r.ptr);
}

// A numeric variant as a double; false for non-numeric kinds.
bool AsDouble(const VARIANT& v, double& d)
{
    switch (v.vt) {
    case VT_EMPTY: d = 0; return true;
    case VT_I2: d = v.iVal; return true;
    case VT_I4: d = v.lVal; return true;
    case VT_INT: d = v.intVal; return true;
    case VT_R4: d = v.fltVal; return true;
    case VT_R8: d = v.dblVal; return true;
    // Currency is stored as ten-thousandths, so a stored 12345 becomes 1.2345.
    case VT_CY: d = static_cast<double>(v.cyVal.int64) / 10000.0; return true;
    case VT_DATE: d = v.date; return true;
    // True counts as -1, not 1. Converting it to VT_I4 therefore gives -1, and converting it to
    // VT_UI1 fails with an overflow because -1 lies outside 0 to 255.
    case VT_BOOL: d = v.boolVal ? -1 : 0; return true;
    case VT_I1: d = v.cVal; return true;
    case VT_UI1: d = v.bVal; return true;
    case VT_UI2: d = v.uiVal; return true;
    case VT_UI4: d = v.ulVal; return true;
    case VT_UINT: d = v.uintVal; return true;
    case VT_I8: d = static_cast<double>(v.llVal); return true;
    case VT_UI8: d = static_cast<double>(v.ullVal); return true;
    case VT_ERROR: d = v.scode; return true;
    default: return false;
    }
}

bool IsIntegerKind(VARTYPE vt)
{
    return vt == VT_I2 || vt == VT_I4 || vt == VT_INT || vt == VT_I1 || vt == VT_UI1 || vt == VT_UI2 ||
           vt == VT_UI4 || vt == VT_UINT || vt == VT_I8 || vt == VT_UI8 || vt == VT_ERROR;
}

// The 64-bit kinds are read directly because a double holds whole numbers exactly only up to 2^53.
// The narrower kinds fit in a double without loss. A non-numeric kind yields 0, so callers check
// the kind first.
long long AsInteger(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I8: return v.llVal;
    case VT_UI8: return static_cast<long long>(v.ullVal);
    default: {
        double d = 0;
        AsDouble(v, d);
        return static_cast<long long>(d);
    }
    }
}

// VT_NULL has no text form and ends in DISP_E_TYPEMISMATCH, as do arrays, whereas VT_EMPTY becomes
// an empty string.
HRESULT ToText(const VARIANT& src, std::string& out)
{
    switch (src.vt) {
    case VT_EMPTY: out.clear(); return S_OK;
    case VT_BSTR: out.assign(src.bstrVal ? src.bstrVal : "", src.bstrVal ? SysStringByteLen(src.bstrVal) : 0); return S_OK;
    // A float carries about 7 significant digits. Written with 15, 0.1f would show as
    // 0.100000001490116 instead of 0.1.
    case VT_R4: out = NumberText(src.fltVal, 7); return S_OK;
    case VT_R8: out = NumberText(src.dblVal, 15); return S_OK;
    case VT_CY: out = COleCurrency(src.cyVal).Format().Str(); return S_OK;
    case VT_DATE: {
        COleDateTime dt(src.date);
        out = dt.Format(0u, LANG_USER_DEFAULT).Str();
        return S_OK;
    }
    case VT_BOOL: out = src.boolVal ? "-1" : "0"; return S_OK;
    default:
        if (IsIntegerKind(src.vt)) {
            // AsInteger returns a signed value, so an unsigned one above the signed maximum would
            // print as negative if it went that way.
            if (src.vt == VT_UI8)
                out = std::to_string(src.ullVal);
            else
                out = std::to_string(AsInteger(src));
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
}

// Round half to even, then range-check into [lo, hi].
HRESULT RoundInto(double d, double lo, double hi, long long& out)
{
    if (std::isnan(d))
        return DISP_E_OVERFLOW;
    // Rounding comes before the range check, so the limits apply to the rounded value: for VT_UI1,
    // 255.4 becomes 255 and passes, while 255.5 becomes 256 and overflows. With the default
    // rounding mode 2.5 gives 2 and 3.5 gives 4.
    double r = std::nearbyint(d);
    if (r < lo || r > hi)
        return DISP_E_OVERFLOW;
    out = static_cast<long long>(r);
    return S_OK;
}

bool TextToBool(const std::string& s, VARIANT_BOOL& b)
{
    std::string t;
    // Blanks and tabs are dropped wherever they stand, and case is ignored, so " True " matches.
    for (char c : s)
        if (c != ' ' && c != '\t')
            t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "true" || t == "#true#") {
        b = VARIANT_TRUE;
        return true;
    }
    if (t == "false" || t == "#false#") {
        b = VARIANT_FALSE;
        return true;
    }
    double d;
    // The number is parsed from the original text, not the squeezed one; otherwise "1 2" would be
    // read as 12.
    if (ParseNumber(s.c_str(), d)) {
        b = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    return false;
}

}  // namespace

// The destination may be the source itself, as when COleVariant::ChangeType converts in place. The
// result is therefore built in a local variant, and everything needed from the source is read
// before the destination is cleared. Each failing return comes before that clear, so a failed
// conversion leaves the destination as it was.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    const VARIANT& src = *pvarSrc;
    VARIANT out;
    VariantInit(&out);
    out.vt = vt;

    if (src.vt == vt)
        return VariantCopy(pvargDest, pvarSrc);
    if (vt == VT_EMPTY) {
        VariantClear(pvargDest);
        return S_OK;
    }
    // VT_EMPTY to VT_NULL is the one conversion to null that succeeds from another kind. From
    // null, only VT_EMPTY and VT_NULL itself can be reached, and both were handled above.
    if (src.vt == VT_NULL || vt == VT_NULL) {
        if (vt == VT_NULL && src.vt == VT_EMPTY) {
            VariantClear(pvargDest);
            pvargDest->vt = VT_NULL;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;

    if (vt == VT_BSTR) {
        std::string text;
        HRESULT hr = ToText(src, text);
        if (FAILED(hr))
            return hr;
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        VariantClear(pvargDest);
        *pvargDest = out;
        return S_OK;
    }

    // Numeric, date, currency and boolean targets.
    double d = 0;
    if (src.vt == VT_BSTR) {
        std::string text(src.bstrVal ? src.bstrVal : "", src.bstrVal ? SysStringByteLen(src.bstrVal) : 0);
        if (vt == VT_BOOL) {
            VARIANT_BOOL b;
            if (!TextToBool(text, b))
                return DISP_E_TYPEMISMATCH;
            out.boolVal = b;
            VariantClear(pvargDest);
            *pvargDest = out;
            return S_OK;
        }
        if (vt == VT_DATE) {
            COleDateTime dt;
            // Text is tried as a date first; failing that, a plain number is taken as a day count,
            // so 36526 would mean 2000-01-01.
            if (!dt.ParseDateTime(text.c_str())) {
                double num;
                if (!ParseNumber(text.c_str(), num))
                    return DISP_E_TYPEMISMATCH;
                dt = COleDateTime(num);
            }
            out.date = dt.m_dt;
            VariantClear(pvargDest);
            *pvargDest = out;
            return S_OK;
        }
        if (!ParseNumber(text.c_str(), d))
            return DISP_E_TYPEMISMATCH;
    } else if (!AsDouble(src, d)) {
        // The two failures differ: text that is not a number is a type mismatch, while a source
        // kind with no numeric value is a bad variant type.
        return DISP_E_BADVARTYPE;
    }

    long long i = 0;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_I2: hr = RoundInto(d, -32768, 32767, i); out.iVal = static_cast<SHORT>(i); break;
    case VT_I4: hr = RoundInto(d, -2147483648.0, 2147483647.0, i); out.lVal = static_cast<LONG>(i); break;
    case VT_INT: hr = RoundInto(d, -2147483648.0, 2147483647.0, i); out.intVal = static_cast<INT>(i); break;
    case VT_I1: hr = RoundInto(d, -128, 127, i); out.cVal = static_cast<CHAR>(i); break;
    case VT_UI1: hr = RoundInto(d, 0, 255, i); out.bVal = static_cast<BYTE>(i); break;
    case VT_UI2: hr = RoundInto(d, 0, 65535, i); out.uiVal = static_cast<USHORT>(i); break;
    case VT_UI4: hr = RoundInto(d, 0, 4294967295.0, i); out.ulVal = static_cast<ULONG>(i); break;
    case VT_UINT: hr = RoundInto(d, 0, 4294967295.0, i); out.uintVal = static_cast<UINT>(i); break;
    case VT_I8:
        if (src.vt == VT_I8 || src.vt == VT_UI8)
            out.llVal = AsInteger(src);
        else
            hr = RoundInto(d, -9.2233720368547758e18, 9.2233720368547748e18, out.llVal);
        break;
    case VT_UI8:
        if (d < 0)
            hr = DISP_E_OVERFLOW;
        else
            out.ullVal = static_cast<ULONGLONG>(std::nearbyint(d));
        break;
    case VT_R4:
        if (std::fabs(d) > std::numeric_limits<float>::max())
            hr = DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
        break;
    case VT_R8: out.dblVal = d; break;
    case VT_CY:
        // Scaled by 10000, the limit 9.2e14 becomes 9.2e18, just under the signed 64-bit maximum
        // of about 9.22e18, so the scaled amount still fits.
        if (std::fabs(d) > 9.2e14)
            hr = DISP_E_OVERFLOW;
        else
            out.cyVal.int64 = static_cast<LONGLONG>(std::nearbyint(d * 10000.0));
        break;
    case VT_DATE:
        // Day -657434 is 1 January 100 and day 2958465 is 31 December 9999. The upper limit lies
        // one day later to leave room for a time of day on that last date.
        if (d < -657434.0 || d > 2958466.0)
            hr = DISP_E_OVERFLOW;
        out.date = d;
        break;
    case VT_BOOL: out.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: hr = RoundInto(d, -2147483648.0, 2147483647.0, i); out.scode = static_cast<SCODE>(i); break;
    default: return DISP_E_BADVARTYPE;
    }
    if (FAILED(hr))
        return hr;
    VariantClear(pvargDest);
    *pvargDest = out;
    return S_OK;
}

// ---------------------------------------------------------------------------
// COleCurrency
// ---------------------------------------------------------------------------
COleCurrency::COleCurrency(const VARIANT& varSrc)
{
    m_cur.int64 = 0;
    VARIANT tmp;
    VariantInit(&tmp);
    // A VT_CY result owns no memory, so the temporary needs no clearing. A null, an array or
    // unreadable text leaves the amount at 0 with the status invalid.
    if (FAILED(VariantChangeType(&tmp, &varSrc, 0, VT_CY)))
        m_status = invalid;
    else
        m_cur = tmp.cyVal;
}

void COleCurrency::SetCurrency(long nUnits, long nFractionalUnits)
{
    // The fraction is counted in ten-thousandths and simply added, so (12, 5000) is 12.5. A
    // negative amount needs both parts negative: (-1, -5000) is -1.5, but (-1, 5000) is -0.5.
    // Widening before the multiplication keeps it in 64 bits.
    m_cur.int64 = static_cast<LONGLONG>(nUnits) * 10000 + nFractionalUnits;
    m_status = valid;
}

CString COleCurrency::Format(DWORD, DWORD) const
{
    if (m_status == null)
        return CString();
    if (m_status == invalid)
        return CString("Invalid currency");
    LONGLONG v = m_cur.int64;
    bool neg = v < 0;
    // The lowest 64-bit value has no positive counterpart, so 1 is added before negating and again
    // afterwards in unsigned arithmetic. For -12500 this gives 12499, then 12500.
    unsigned long long a = neg ? static_cast<unsigned long long>(-(v + 1)) + 1 : static_cast<unsigned long long>(v);
    unsigned long long units = a / 10000, frac = a % 10000;
    CString s;
    if (frac == 0) {
        s.Format("%s%llu", neg ? "-" : "", units);
    } else {
        char digits[8];
        // Padding to four digits keeps the leading zeros of the fraction: 10500 splits into 1 and
        // 500, which becomes "0500", then "05", and the result is "1.05".
        std::snprintf(digits, sizeof digits, "%04llu", frac);
        std::string f(digits);
        // The fraction is not zero in this branch, so at least one digit is left.
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        s.Format("%s%llu.%s", neg ? "-" : "", units, f.c_str());
    }
    return s;
}

BOOL COleCurrency::ParseCurrency(const char* lpszCurrency, DWORD, DWORD)
{
    double d;
    // The text must be a bare number with a point as decimal mark; a currency sign or trailing
    // words make it invalid. Null text fails in ParseNumber as well.
    if (!ParseNumber(lpszCurrency, d) || std::fabs(d) > 9.2e14) {
        m_cur.int64 = 0;
        m_status = invalid;
        return FALSE;
    }
    m_cur.int64 = static_cast<LONGLONG>(std::nearbyint(d * 10000.0));
    m_status = valid;
    return TRUE;
}

COleCurrency COleCurrency::operator+(const COleCurrency& o) const
{
    COleCurrency r;
    r.m_cur.int64 = m_cur.int64 + o.m_cur.int64;
    // An operand that is null or invalid makes the result invalid; null is not carried over as
    // null.
    r.m_status = (m_status == valid && o.m_status == valid) ? valid : invalid;
    return r;
}

COleCurrency COleCurrency::operator-(const COleCurrency& o) const
{
    COleCurrency r;
    r.m_cur.int64 = m_cur.int64 - o.m_cur.int64;
    r.m_status = (m_status == valid && o.m_status == valid) ? valid : invalid;
    return r;
}

// ---------------------------------------------------------------------------
// COleVariant
// ---------------------------------------------------------------------------
COleVariant::COleVariant(const VARIANT& varSrc)
{
    // VariantCopy clears its destination first, so the fresh object has to be VT_EMPTY by then or
    // a garbage tag could cause a bogus free.
    VariantInit(this);
    VariantCopy(this, &varSrc);
}

COleVariant::COleVariant(const COleVariant& varSrc) : VARIANT()
{
    VariantInit(this);
    VariantCopy(this, &varSrc);
}

COleVariant::COleVariant(COleVariant&& varSrc) noexcept : VARIANT()
{
    std::memcpy(static_cast<void*>(static_cast<VARIANT*>(this)), static_cast<const VARIANT*>(&varSrc), sizeof(VARIANT));
    // The bits were moved, not duplicated, so the source must give up its pointer; otherwise both
    // destructors would free it.
    VariantInit(&varSrc);
}

COleVariant::COleVariant(LPCVARIANT pSrc)
{
    VariantInit(this);
    if (pSrc)
        VariantCopy(this, pSrc);
}

COleVariant::COleVariant(const char* lpszSrc, VARTYPE)
{
    VariantInit(this);
    vt = VT_BSTR;
    // Null text becomes an empty string of kind VT_BSTR, unlike a null LPCVARIANT, which gives
    // VT_EMPTY.
    bstrVal = SysAllocString(lpszSrc ? lpszSrc : "");
}

COleVariant::COleVariant(const CString& strSrc)
{
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = SysAllocStringLen(strSrc.GetString(), static_cast<UINT>(strSrc.GetLength()));
}

COleVariant::COleVariant(BYTE nSrc)
{
    VariantInit(this);
    vt = VT_UI1;
    bVal = nSrc;
}

COleVariant::COleVariant(short nSrc, VARTYPE vtSrc)
{
    VariantInit(this);
    // VT_BOOL is the only tag that changes the outcome here; with any other one the value is
    // stored as VT_I2. Any non-zero number is normalised to VARIANT_TRUE.
    if (vtSrc == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = nSrc ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        vt = VT_I2;
        iVal = nSrc;
    }
}

COleVariant::COleVariant(long lSrc, VARTYPE vtSrc)
{
    VariantInit(this);
    if (vtSrc == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = lSrc ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vtSrc == VT_ERROR) {
        // VT_ERROR keeps the number unchanged as a status code. Tags other than this and VT_BOOL
        // end up as VT_I4.
        vt = VT_ERROR;
        scode = static_cast<SCODE>(lSrc);
    } else {
        vt = VT_I4;
        lVal = static_cast<LONG>(lSrc);
    }
}

COleVariant::COleVariant(long long llSrc)
{
    VariantInit(this);
    vt = VT_I8;
    llVal = llSrc;
}

COleVariant::COleVariant(const COleCurrency& curSrc)
{
    VariantInit(this);
    vt = VT_CY;
    // Only the amount is stored. The currency's status has no place in the variant and is not
    // carried over.
    cyVal = curSrc.m_cur;
}

COleVariant::COleVariant(float fltSrc)
{
    VariantInit(this);
    vt = VT_R4;
    fltVal = fltSrc;
}

COleVariant::COleVariant(double dblSrc)
{
    VariantInit(this);
    vt = VT_R8;
    dblVal = dblSrc;
}

COleVariant::COleVariant(const COleDateTime& dateSrc)
{
    VariantInit(this);
    vt = VT_DATE;
    date = dateSrc.m_dt;
}

COleVariant::COleVariant(const CByteArray& arrSrc)
{
    // The assignment below begins by clearing this object, so it must already be a proper empty
    // variant.
    VariantInit(this);
    *this = arrSrc;
}

COleVariant::~COleVariant() { VariantClear(this); }

void COleVariant::Clear() { VariantClear(this); }

void COleVariant::ChangeType(VARTYPE vartype, LPVARIANT pSrc)
{
    // A null source means converting this object in place. If the kind already matches, nothing
    // happens; on failure the exception leaves the old value intact.
    if (!pSrc)
        pSrc = this;
    if (pSrc != this || vartype != vt) {
        HRESULT hr = VariantChangeType(this, pSrc, 0, vartype);
        if (FAILED(hr))
            AfxThrowOleException(hr);
    }
}

void COleVariant::Attach(VARIANT& varSrc)
{
    // Ownership moves here without duplicating: the old value is freed, and varSrc is left empty
    // so that clearing it later does not free the same memory.
    VariantClear(this);
    std::memcpy(static_cast<void*>(static_cast<VARIANT*>(this)), &varSrc, sizeof(VARIANT));
    VariantInit(&varSrc);
}

VARIANT COleVariant::Detach()
{
    VARIANT v;
    std::memcpy(static_cast<void*>(&v), static_cast<VARIANT*>(this), sizeof(VARIANT));
    // After this the caller owns the returned value and has to pass it to VariantClear.
    VariantInit(this);
    return v;
}

bool COleVariant::operator==(const VARIANT& o) const
{
    // Kinds must match exactly, with no conversion: a VT_I2 of 1 is not equal to a VT_I4 of 1.
    if (vt != o.vt)
        return false;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BOOL: return boolVal == o.boolVal;
    case VT_UI1: return bVal == o.bVal;
    case VT_I1: return cVal == o.cVal;
    case VT_I2: return iVal == o.iVal;
    case VT_UI2: return uiVal == o.uiVal;
    case VT_I4: return lVal == o.lVal;
    case VT_UI4: return ulVal == o.ulVal;
    case VT_INT: return intVal == o.intVal;
    case VT_UINT: return uintVal == o.uintVal;
    case VT_I8: return llVal == o.llVal;
    case VT_UI8: return ullVal == o.ullVal;
    case VT_ERROR: return scode == o.scode;
    case VT_CY: return cyVal.int64 == o.cyVal.int64;
    case VT_R4: return fltVal == o.fltVal;
    case VT_R8: return dblVal == o.dblVal;
    case VT_DATE: return date == o.date;
    case VT_BSTR: {
        UINT a = SysStringByteLen(bstrVal), b = SysStringByteLen(o.bstrVal);
        // Lengths are compared first, and then bytes, so embedded zeros count and memcmp is never
        // given an empty text.
        return a == b && (a == 0 || std::memcmp(bstrVal, o.bstrVal, a) == 0);
    }
    case VT_ARRAY | VT_UI1: {
        // A missing array counts as one with no elements, so the two compare equal. The lower
        // bounds are not compared.
        ULONG a = parray ? parray->rgsabound[0].cElements : 0;
        ULONG b = o.parray ? o.parray->rgsabound[0].cElements : 0;
        return a == b && (a == 0 || std::memcmp(parray->pvData, o.parray->pvData, a) == 0);
    }
    default: return false;
    }
}

COleVariant& COleVariant::operator=(const VARIANT& varSrc)
{
    VariantCopy(this, &varSrc);
    return *this;
}

COleVariant& COleVariant::operator=(const COleVariant& varSrc)
{
    VariantCopy(this, &varSrc);
    return *this;
}

COleVariant& COleVariant::operator=(COleVariant&& varSrc) noexcept
{
    if (this != &varSrc) {
        VariantClear(this);
        std::memcpy(static_cast<void*>(static_cast<VARIANT*>(this)), static_cast<const VARIANT*>(&varSrc),
                    sizeof(VARIANT));
        VariantInit(&varSrc);
    }
    return *this;
}

COleVariant& COleVariant::operator=(LPCVARIANT pSrc)
{
    if (pSrc)
        VariantCopy(this, pSrc);
    else
        VariantClear(this);
    return *this;
}

// The temporary copies the text before the move assignment frees the old value, so assigning text
// that points into this variant's own string works.
COleVariant& COleVariant::operator=(const char* lpszSrc) { return *this = COleVariant(lpszSrc); }
COleVariant& COleVariant::operator=(const CString& strSrc) { return *this = COleVariant(strSrc); }
// Scalar assignments set the value in place: only a text or an array held
// before needs freeing.
namespace {
inline void ReleaseHeld(VARIANT* v)
{
    if (v->vt == VT_BSTR || v->vt == (VT_ARRAY | VT_UI1))
        VariantClear(v);
}
}  // namespace

COleVariant& COleVariant::operator=(BYTE nSrc)
{
    ReleaseHeld(this);
    vt = VT_UI1;
    // Clearing the full eight bytes first leaves no remains of a wider old value beside the narrow
    // one. The assignments that write a 64-bit member do not need this.
    llVal = 0;
    bVal = nSrc;
    return *this;
}

COleVariant& COleVariant::operator=(short nSrc)
{
    ReleaseHeld(this);
    vt = VT_I2;
    llVal = 0;
    iVal = nSrc;
    return *this;
}

COleVariant& COleVariant::operator=(long lSrc)
{
    ReleaseHeld(this);
    vt = VT_I4;
    llVal = 0;
    lVal = static_cast<LONG>(lSrc);
    return *this;
}

COleVariant& COleVariant::operator=(long long llSrc)
{
    ReleaseHeld(this);
    vt = VT_I8;
    llVal = llSrc;
    return *this;
}

COleVariant& COleVariant::operator=(const COleCurrency& curSrc)
{
    ReleaseHeld(this);
    vt = VT_CY;
    cyVal = curSrc.m_cur;
    return *this;
}

COleVariant& COleVariant::operator=(float fltSrc)
{
    ReleaseHeld(this);
    vt = VT_R4;
    llVal = 0;
    fltVal = fltSrc;
    return *this;
}

COleVariant& COleVariant::operator=(double dblSrc)
{
    ReleaseHeld(this);
    vt = VT_R8;
    dblVal = dblSrc;
    return *this;
}

COleVariant& COleVariant::operator=(const COleDateTime& dateSrc)
{
    ReleaseHeld(this);
    vt = VT_DATE;
    date = dateSrc.m_dt;
    return *this;
}

COleVariant& COleVariant::operator=(const CByteArray& arrSrc)
{
    // The old value is dropped before allocating, so if memory runs out the exception leaves this
    // object as VT_EMPTY. The tag and pointer are set only once the bytes are in place.
    VariantClear(this);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(arrSrc.GetSize()));
    if (!psa)
        AfxThrowMemoryException();
    if (arrSrc.GetSize())
        std::memcpy(psa->pvData, arrSrc.GetData(), static_cast<size_t>(arrSrc.GetSize()));
    vt = VT_ARRAY | VT_UI1;
    parray = psa;
    return *this;
}

namespace tv {

BOOL VariantToText(const VARIANT& v, CString& text)
{
    std::string s;
    // On failure the caller's text is left unchanged.
    if (FAILED(ToText(v, s)))
        return FALSE;
    text = CString(s);
    return TRUE;
}

BOOL VariantToBytes(const VARIANT& v, CByteArray& bytes)
{
    // The output is emptied even when the call then fails because the variant holds another kind.
    // A byte array variant with a null pointer succeeds with no bytes.
    bytes.RemoveAll();
    if (v.vt != (VT_ARRAY | VT_UI1))
        return FALSE;
    if (!v.parray)
        return TRUE;
    ULONG n = v.parray->rgsabound[0].cElements;
    bytes.SetSize(static_cast<int>(n));
    if (n)
        std::memcpy(bytes.GetData(), v.parray->pvData, n);
    return TRUE;
}

}  // namespace tv
