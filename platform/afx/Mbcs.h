// Double-byte character rules of code page 936 (GBK).
//
// A lead byte is 0x81-0xFE and takes the next byte as its trail byte. Trail
// bytes (0x40-0xFE) include ASCII letters, backslash and other punctuation, so
// any byte-wise search, case fold or split must walk whole characters.
#pragma once

#include <cstddef>

namespace tv {

inline bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Trail bytes of code page 936: 0x40-0x7E and 0x80-0xFE.
inline bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Length in bytes of the character that starts at p (1 or 2). A lead byte
// pairs only with a trail byte: at the very end of the text, or before a byte
// that cannot follow it (a quote, a space, a digit), it counts as a single
// byte. Otherwise a stray lead byte would hide the quote after it from
// Replace("'", "''") and let text escape a quoted SQL value.
inline size_t CharLen(const char* p, const char* end)
{
    if (p + 1 < end && IsLeadByte(static_cast<unsigned char>(*p)) &&
        IsTrailByte(static_cast<unsigned char>(p[1])))
        return 2;
    return 1;
}

// Number of characters (single- and double-byte) in the first n bytes of s.
size_t MbcsCharCount(const char* s, size_t n);

// True when byte offset pos of s falls on a character boundary.
bool IsCharBoundary(const char* s, size_t n, size_t pos);

}  // namespace tv
