// OLE Automation variants: VARIANT, COleVariant and COleCurrency.
//
// A text variant (VT_BSTR) holds its BSTR in the process code page (see
// SysAllocString). Binary values are VT_ARRAY | VT_UI1 over a one-dimensional
// SAFEARRAY of bytes.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "afx/Exceptions.h"
#include "afx/OleDateTime.h"

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000
};
// A text given as a narrow string (it is stored as VT_BSTR all the same).
#define VT_BSTRT VT_BSTR

struct CY {
    LONGLONG int64;  // value × 10000
};

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

// A one-dimensional byte array of n elements (zeroed), or null.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
SAFEARRAY* SafeArrayCopyVector(const SAFEARRAY* psa);

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        SAFEARRAY* parray;
        void* byref;
    };
};
typedef VARIANT* LPVARIANT;
typedef const VARIANT* LPCVARIANT;

void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// Converts src into dest (which may be src). Numbers convert with rounding
// half to even; texts parse in the C locale; a null converts only to null or
// empty. Failure codes: DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW,
// DISP_E_BADVARTYPE.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt);

class COleCurrency {
public:
    enum CurrencyStatus { valid = 0, invalid = 1, null = 2 };
    COleCurrency() { m_cur.int64 = 0; }
    COleCurrency(CY cySrc) : m_cur(cySrc) {}
    COleCurrency(long nUnits, long nFractionalUnits) { SetCurrency(nUnits, nFractionalUnits); }
    explicit COleCurrency(const VARIANT& varSrc);

    CurrencyStatus GetStatus() const { return m_status; }
    void SetStatus(CurrencyStatus status) { m_status = status; }
    void SetCurrency(long nUnits, long nFractionalUnits);

    // The value with up to four decimals and no trailing zeros ("12.5", "-3",
    // "0.0001"): the user's default form without a currency sign.
    CString Format(DWORD dwFlags = 0, DWORD lcid = LANG_USER_DEFAULT) const;
    BOOL ParseCurrency(const char* lpszCurrency, DWORD dwFlags = 0, DWORD lcid = LANG_USER_DEFAULT);

    operator CY() const { return m_cur; }
    bool operator==(const COleCurrency& o) const { return m_status == o.m_status && m_cur.int64 == o.m_cur.int64; }
    bool operator!=(const COleCurrency& o) const { return !(*this == o); }
    bool operator<(const COleCurrency& o) const { return m_cur.int64 < o.m_cur.int64; }
    COleCurrency operator+(const COleCurrency& o) const;
    COleCurrency operator-(const COleCurrency& o) const;

    CY m_cur;
    CurrencyStatus m_status = valid;
};

class COleVariant : public VARIANT {
public:
    COleVariant() { VariantInit(this); }
    COleVariant(const VARIANT& varSrc);
    COleVariant(const COleVariant& varSrc);
    COleVariant(COleVariant&& varSrc) noexcept;
    COleVariant(LPCVARIANT pSrc);
    // A text; vtSrc VT_BSTR (or VT_BSTRT) keeps it as text.
    COleVariant(const char* lpszSrc, VARTYPE vtSrc = VT_BSTR);
    COleVariant(const CString& strSrc);
    COleVariant(BYTE nSrc);
    // VT_I2 or VT_BOOL.
    COleVariant(short nSrc, VARTYPE vtSrc = VT_I2);
    // VT_I4, VT_ERROR or VT_BOOL. The value is kept as a 32-bit integer.
    COleVariant(long lSrc, VARTYPE vtSrc = VT_I4);
    COleVariant(int nSrc, VARTYPE vtSrc = VT_I4) : COleVariant(static_cast<long>(nSrc), vtSrc) {}
    COleVariant(long long llSrc);
    COleVariant(const COleCurrency& curSrc);
    COleVariant(float fltSrc);
    COleVariant(double dblSrc);
    COleVariant(const COleDateTime& dateSrc);
    COleVariant(const CByteArray& arrSrc);
    ~COleVariant();

    void Clear();
    // Converts in place (or from pSrc into this). Throws a COleException
    // when the conversion fails.
    void ChangeType(VARTYPE vartype, LPVARIANT pSrc = nullptr);
    void Attach(VARIANT& varSrc);
    VARIANT Detach();

    // Same type and equal value.
    bool operator==(const VARIANT& varSrc) const;
    bool operator==(LPCVARIANT pSrc) const { return pSrc && *this == *pSrc; }
    bool operator!=(const VARIANT& varSrc) const { return !(*this == varSrc); }

    COleVariant& operator=(const VARIANT& varSrc);
    COleVariant& operator=(const COleVariant& varSrc);
    COleVariant& operator=(COleVariant&& varSrc) noexcept;
    COleVariant& operator=(LPCVARIANT pSrc);
    COleVariant& operator=(const char* lpszSrc);
    COleVariant& operator=(const CString& strSrc);
    COleVariant& operator=(BYTE nSrc);
    COleVariant& operator=(short nSrc);
    COleVariant& operator=(long lSrc);
    COleVariant& operator=(int nSrc) { return *this = static_cast<long>(nSrc); }
    COleVariant& operator=(long long llSrc);
    COleVariant& operator=(const COleCurrency& curSrc);
    COleVariant& operator=(float fltSrc);
    COleVariant& operator=(double dblSrc);
    COleVariant& operator=(const COleDateTime& dateSrc);
    COleVariant& operator=(const CByteArray& arrSrc);

    operator LPVARIANT() { return this; }
    operator LPCVARIANT() const { return this; }
};

namespace tv {
// The text of a variant as CString: a text as it is, other values as
// VariantChangeType to VT_BSTR makes them; FALSE for values that cannot be
// text (null, arrays).
BOOL VariantToText(const VARIANT& v, CString& text);
// The bytes of a VT_ARRAY | VT_UI1 variant; FALSE for any other kind.
BOOL VariantToBytes(const VARIANT& v, CByteArray& bytes);
}  // namespace tv
