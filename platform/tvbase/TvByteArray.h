// Growable byte arrays with position-based reads.
//
// CTvByteArray is a CByteArray with bounded bulk copies in and out.
// CTvByteArrayEx adds typed values appended at the end and read back from a
// position that the caller keeps. Every value is stored little-endian with a
// fixed width, whatever the width of the C++ type that carries it:
//
//   Add(long), Add(int), AddInt32   4 bytes, signed two's complement
//   AddUInt32                        4 bytes, unsigned
//   AddInt64                         8 bytes, signed two's complement
//   AddDouble                        8 bytes, IEEE 754 binary64
//   Add(BYTE), AddByte               1 byte
//   Add(const CString&)              4-byte signed length n (bytes), then the
//                                    n bytes of the text as they are held
//                                    (code page 936), no terminating zero
//
// A long that does not fit 32 bits is refused (nothing appended, -1), so no
// value is ever cut short silently.
//
// Each GetXxxAt(nPos, value) reads at nPos and, on success, advances nPos
// past the value and returns TRUE. A read that would reach past the end of
// the array, a negative position, or a text whose stored length is negative
// or runs past the end returns FALSE and leaves both nPos and value as they
// were; nothing outside the array is read.
#pragma once

#include "afx/afx.h"

#include <cstdint>

class CTvByteArray : public CByteArray {
    DECLARE_DYNAMIC(CTvByteArray)
public:
    CTvByteArray() = default;

    // Appends nCount bytes; returns the index of the first, or -1 when
    // nothing was appended (nCount negative, or bytes missing).
    int AddBytes(const void* pData, int nCount);
    // Replaces the whole content by nCount bytes (empty for 0).
    BOOL SetBytes(const void* pData, int nCount);
    // Copies nCount bytes from index nPos into pOut; FALSE, nothing copied,
    // when the range does not lie inside the array.
    BOOL GetBytes(int nPos, void* pOut, int nCount) const;
};

class CTvByteArrayEx : public CTvByteArray {
    DECLARE_DYNAMIC(CTvByteArrayEx)
public:
    CTvByteArrayEx() = default;

    // Each Add returns the index of the value's first byte, or -1.
    using CTvByteArray::Add;  // Add(BYTE) appends one byte
    int Add(long nValue);
    int Add(int nValue) { return AddInt32(nValue); }
    int Add(const CString& strValue);
    int AddByte(BYTE nValue) { return CTvByteArray::Add(nValue); }
    int AddInt32(int32_t nValue);
    int AddUInt32(uint32_t nValue);
    int AddInt64(int64_t nValue);
    int AddDouble(double dValue);

    BOOL GetLongAt(int& nPos, long& nValue) const;
    BOOL GetStringAt(int& nPos, CString& strValue) const;
    BOOL GetByteAt(int& nPos, BYTE& nValue) const;
    BOOL GetInt32At(int& nPos, int32_t& nValue) const;
    BOOL GetUInt32At(int& nPos, uint32_t& nValue) const;
    BOOL GetInt64At(int& nPos, int64_t& nValue) const;
    BOOL GetDoubleAt(int& nPos, double& dValue) const;
    BOOL GetBytesAt(int& nPos, void* pOut, int nCount) const;
};
