// Little-endian writer and reader of the geometries' stored form. Private to
// the geometry library.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tv {

// A writer made to count only keeps no bytes and just adds up their number,
// which is how the size of a stored form is taken.
class ByteWriter {
public:
    explicit ByteWriter(bool bCountOnly = false) : m_countOnly(bCountOnly) {}

    bool CountOnly() const { return m_countOnly; }
    size_t Size() const { return m_size; }

    void U8(uint8_t v) { Put(v); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            Put(static_cast<BYTE>(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void I64(int64_t v)
    {
        const uint64_t u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            Put(static_cast<BYTE>(u >> (8 * i)));
    }
    void F64(double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        I64(static_cast<int64_t>(u));
    }
    void Point(const CPoint2D& p)
    {
        F64(p.x);
        F64(p.y);
    }
    void Text(const CString& s)
    {
        U32(static_cast<uint32_t>(s.GetLength()));
        m_size += static_cast<size_t>(s.GetLength());
        if (!m_countOnly)
            m_bytes.insert(m_bytes.end(), s.GetString(), s.GetString() + s.GetLength());
    }
    // Appends what another writer of the same kind holds.
    void Append(const ByteWriter& other)
    {
        m_size += other.m_size;
        if (!m_countOnly)
            m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
    }

    const std::vector<BYTE>& Data() const { return m_bytes; }

private:
    void Put(BYTE b)
    {
        ++m_size;
        if (!m_countOnly)
            m_bytes.push_back(b);
    }

    bool m_countOnly;
    size_t m_size = 0;
    std::vector<BYTE> m_bytes;
};

// Reads until the data runs out; from then on every read gives 0 and Ok()
// is false, so that a caller checks once at the end.
class ByteReader {
public:
    ByteReader(const BYTE* pData, long nSize) : m_p(pData), m_n(pData && nSize > 0 ? static_cast<size_t>(nSize) : 0) {}

    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos == m_n; }
    size_t Remaining() const { return m_n - m_pos; }

    uint8_t U8()
    {
        if (!Need(1))
            return 0;
        return m_p[m_pos++];
    }
    uint32_t U32()
    {
        if (!Need(4))
            return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(m_p[m_pos++]) << (8 * i);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64()
    {
        if (!Need(8))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<uint64_t>(m_p[m_pos++]) << (8 * i);
        return static_cast<int64_t>(v);
    }
    double F64()
    {
        const uint64_t u = static_cast<uint64_t>(I64());
        double v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    CPoint2D Point()
    {
        const double x = F64();
        const double y = F64();
        return CPoint2D(x, y);
    }
    CString Text()
    {
        const uint32_t n = U32();
        if (!Need(n))
            return CString();
        CString s(reinterpret_cast<const char*>(m_p + m_pos), static_cast<int>(n));
        m_pos += n;
        return s;
    }
    // A count of items of at least nItemSize bytes each that the rest of the
    // data can hold; a larger count fails the reader.
    uint32_t Count(size_t nItemSize)
    {
        const uint32_t n = U32();
        if (nItemSize > 0 && n > Remaining() / nItemSize) {
            m_ok = false;
            return 0;
        }
        return n;
    }
    const BYTE* Take(size_t n)
    {
        if (!Need(n))
            return nullptr;
        const BYTE* p = m_p + m_pos;
        m_pos += n;
        return p;
    }

private:
    bool Need(size_t n)
    {
        if (!m_ok || n > m_n - m_pos) {
            m_ok = false;
            return false;
        }
        return true;
    }

    const BYTE* m_p;
    size_t m_n;
    size_t m_pos = 0;
    bool m_ok = true;
};

// A multi-part point list: the part count, each part's point count, then
// the points.
void WriteParts(ByteWriter& writer, const std::vector<CPoint2D>& points, const std::vector<long>& counts);
// Reads what WriteParts writes, up to the end of the bytes; false on a bad
// layout, truncated bytes or bytes left over.
bool ReadParts(ByteReader& reader, std::vector<CPoint2D>& points, std::vector<long>& counts);

}  // namespace tv
