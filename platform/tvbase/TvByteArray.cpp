/*
 * Packs numbers, texts and raw bytes into one byte array and unpacks them from a position the
 * caller keeps. Typed appends turn the value into an unsigned bit pattern, lay it out in a small
 * stack buffer and pass that to the bulk append; typed reads go the other way through the
 * bounds-checked bulk copy. The array holds no type tags, so a reader must ask for the same types
 * in the order they were written.
 */
#include "tvbase/TvByteArray.h"

#include <climits>
#include <cstring>
#include <vector>

IMPLEMENT_DYNAMIC(CTvByteArray, CByteArray)
IMPLEMENT_DYNAMIC(CTvByteArrayEx, CTvByteArray)

namespace {

// Shifts pick the bytes by value, so the layout does not depend on the host's byte order:
// 0x01020304 in 4 bytes becomes 04 03 02 01.
void PutLE(unsigned char* p, uint64_t v, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t GetLE(const unsigned char* p, int nBytes)
{
    uint64_t v = 0;
    // Each byte is widened before the shift, because an int could not take shifts of 32 and more.
    for (int i = 0; i < nBytes; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// CTvByteArray
// ---------------------------------------------------------------------------
int CTvByteArray::AddBytes(const void* pData, int nCount)
{
    if (nCount < 0 || (pData == nullptr && nCount > 0))
        return -1;
    int first = GetSize();
    if (nCount == 0)
        return first;
    // Compared by subtraction, because first + nCount could overflow int before the test.
    if (nCount > INT_MAX - first)
        return -1;
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    if (!m_data.empty() && p >= m_data.data() && p < m_data.data() + m_data.size()) {
        // Appending a part of this very array: copy it out before growing.
        std::vector<unsigned char> copy(p, p + nCount);
        m_data.insert(m_data.end(), copy.begin(), copy.end());
    } else {
        m_data.insert(m_data.end(), p, p + nCount);
    }
    return first;
}

BOOL CTvByteArray::SetBytes(const void* pData, int nCount)
{
    if (nCount < 0 || (pData == nullptr && nCount > 0))
        return FALSE;
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    std::vector<unsigned char> bytes(p, p + nCount);  // pData may point into this array
    // The old bytes are freed with the local vector at return, after the new ones have been
    // copied.
    m_data.swap(bytes);
    return TRUE;
}

BOOL CTvByteArray::GetBytes(int nPos, void* pOut, int nCount) const
{
    // nPos is known to be non-negative before it is subtracted, so the difference cannot overflow.
    // With 10 bytes and nPos 8, an nCount of 3 fails against the 2 that remain.
    if (nPos < 0 || nCount < 0 || nCount > GetSize() - nPos || (pOut == nullptr && nCount > 0))
        return FALSE;
    if (nCount > 0)
        std::memcpy(pOut, m_data.data() + nPos, static_cast<size_t>(nCount));
    return TRUE;
}

// ---------------------------------------------------------------------------
// CTvByteArrayEx
// ---------------------------------------------------------------------------
namespace {

template <int N>
int AppendLE(CTvByteArray& ar, uint64_t v)
{
    unsigned char buf[N];
    PutLE(buf, v, N);
    return ar.AddBytes(buf, N);
}

template <int N>
BOOL ReadLE(const CTvByteArray& ar, int& nPos, uint64_t& v)
{
    unsigned char buf[N];
    if (!ar.GetBytes(nPos, buf, N))
        return FALSE;
    v = GetLE(buf, N);
    nPos += N;
    return TRUE;
}

}  // namespace

int CTvByteArrayEx::Add(long nValue)
{
    // Matters where long is 64 bits wide: the cast below would drop the upper half.
    if (nValue < INT32_MIN || nValue > INT32_MAX)
        return -1;
    return AddInt32(static_cast<int32_t>(nValue));
}

int CTvByteArrayEx::Add(const CString& strValue)
{
    int n = strValue.GetLength();
    // Room for the 4-byte length and the text is checked together, so a refusal for size cannot
    // leave a length without its text.
    if (n > INT_MAX - 4 - GetSize())
        return -1;
    int first = AppendLE<4>(*this, static_cast<uint32_t>(n));
    if (first >= 0)
        AddBytes(static_cast<const char*>(strValue), n);
    return first;
}

int CTvByteArrayEx::AddInt32(int32_t nValue)
{
    return AppendLE<4>(*this, static_cast<uint32_t>(nValue));
}

int CTvByteArrayEx::AddUInt32(uint32_t nValue)
{
    return AppendLE<4>(*this, nValue);
}

int CTvByteArrayEx::AddInt64(int64_t nValue)
{
    return AppendLE<8>(*this, static_cast<uint64_t>(nValue));
}

int CTvByteArrayEx::AddDouble(double dValue)
{
    uint64_t bits;
    std::memcpy(&bits, &dValue, sizeof bits);
    return AppendLE<8>(*this, bits);
}

BOOL CTvByteArrayEx::GetLongAt(int& nPos, long& nValue) const
{
    int32_t v;
    if (!GetInt32At(nPos, v))
        return FALSE;
    nValue = v;
    return TRUE;
}

BOOL CTvByteArrayEx::GetStringAt(int& nPos, CString& strValue) const
{
    // Works on a copy of the position, since reading the length already advances it and a bad
    // length must leave nPos alone.
    int pos = nPos;
    int32_t n;
    if (!GetInt32At(pos, n) || n < 0 || n > GetSize() - pos)
        return FALSE;
    strValue = CString(reinterpret_cast<const char*>(m_data.data() + pos), n);
    nPos = pos + n;
    return TRUE;
}

BOOL CTvByteArrayEx::GetByteAt(int& nPos, BYTE& nValue) const
{
    uint64_t v;
    if (!ReadLE<1>(*this, nPos, v))
        return FALSE;
    nValue = static_cast<BYTE>(v);
    return TRUE;
}

BOOL CTvByteArrayEx::GetInt32At(int& nPos, int32_t& nValue) const
{
    uint64_t v;
    if (!ReadLE<4>(*this, nPos, v))
        return FALSE;
    // Narrowing to 32 unsigned bits first lets the sign come back: FE FF FF FF reads as 0xFFFFFFFE
    // and becomes -2.
    nValue = static_cast<int32_t>(static_cast<uint32_t>(v));
    return TRUE;
}

BOOL CTvByteArrayEx::GetUInt32At(int& nPos, uint32_t& nValue) const
{
    uint64_t v;
    if (!ReadLE<4>(*this, nPos, v))
        return FALSE;
    nValue = static_cast<uint32_t>(v);
    return TRUE;
}

BOOL CTvByteArrayEx::GetInt64At(int& nPos, int64_t& nValue) const
{
    uint64_t v;
    if (!ReadLE<8>(*this, nPos, v))
        return FALSE;
    nValue = static_cast<int64_t>(v);
    return TRUE;
}

BOOL CTvByteArrayEx::GetDoubleAt(int& nPos, double& dValue) const
{
    uint64_t v;
    if (!ReadLE<8>(*this, nPos, v))
        return FALSE;
    std::memcpy(&dValue, &v, sizeof dValue);
    return TRUE;
}

BOOL CTvByteArrayEx::GetBytesAt(int& nPos, void* pOut, int nCount) const
{
    if (!GetBytes(nPos, pOut, nCount))
        return FALSE;
    nPos += nCount;
    return TRUE;
}
