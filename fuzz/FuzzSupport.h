// What the fuzz targets share: taking an input apart, and a check that
// stops the run (as a crash the fuzzer records) when an invariant fails.
#pragma once

#include "afx/AfxString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tvfuzz {

// Aborts when a property the library promises does not hold.
inline void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

// Reads an input from the front: single bytes and numbers, then the rest.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
    uint8_t Byte()
    {
        if (!m_n)
            return 0;
        --m_n;
        return *m_p++;
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
    // Up to n bytes.
    std::string Take(size_t n)
    {
        n = n < m_n ? n : m_n;
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_n -= n;
        return s;
    }
    std::string Rest() { return Take(m_n); }
    size_t Left() const { return m_n; }

private:
    const uint8_t* m_p;
    size_t m_n;
};

// Bytes as a text, cut at the first zero byte as a C string would be.
inline CString Text(const std::string& s) { return CString(s.c_str()); }

// The XML versions the readers know, picked by a byte.
inline int XmlVersion(uint8_t b)
{
    static const int kVersions[] = {20031211, 20050301, 20020128, 20010101};
    return kVersions[b % 4];
}

}  // namespace tvfuzz
