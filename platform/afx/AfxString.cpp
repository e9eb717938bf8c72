/*
 * Implements a string class over one std::string, m_s, which holds text in the process code page,
 * where a character takes one or two bytes. Lengths and indexes count bytes, while searches, trims
 * by a set and case changes walk by whole characters through ForEachChar, so a trail byte is not
 * mistaken for a single-byte character of the same value. Most edits change m_s in place; those
 * that rearrange or drop text build a second string and swap it in. Formatting funnels through
 * FormatV, and comparison operators other than equality of two CStrings rest on Compare. The BSTR
 * functions at the end manage separate length-prefixed blocks that also carry code page bytes.
 */
#include "afx/AfxString.h"

#include "afx/Mbcs.h"
#include "afx/Module.h"
#include "afx/WinApi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tv {

// Counts characters, not bytes: a double-byte character followed by a single-byte one is 3 bytes
// but gives 2. The loop ends only because each CharLen step moves p forward.
size_t MbcsCharCount(const char* s, size_t n)
{
    const char* p = s;
    const char* end = s + n;
    size_t count = 0;
    while (p < end) {
        p += CharLen(p, end);
        ++count;
    }
    return count;
}

// The walk has to begin at s, because a byte's value alone does not tell whether it is a trail
// byte. With a double-byte character at offset 0, pos 1 gives false: p jumps from 0 to 2 and
// passes the target. Both ends of the text, and positions beyond it, count as boundaries.
bool IsCharBoundary(const char* s, size_t n, size_t pos)
{
    if (pos == 0 || pos >= n)
        return true;
    const char* p = s;
    const char* end = s + n;
    const char* target = s + pos;
    while (p < target)
        p += CharLen(p, end);
    return p == target;
}

}  // namespace tv

namespace {

// A fixed list instead of isspace, so the answer does not change with the C locale.
inline bool IsAsciiSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only the 26 ASCII letters fold, as 'A' (65) + 32 = 'a' (97). Bytes of 128 and above come back
// unchanged, whatever the locale.
inline char FoldLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c); }
inline char FoldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c); }

// Byte offsets of the starts of every character of s.
template <typename F>
void ForEachChar(const std::string& s, F f)
{
    // These pointers are taken once, so a callback may overwrite bytes of s in place but must not
    // change its length. Each character's length is read before the callback runs, and a callback
    // that returns false ends the walk.
    const char* b = s.data();
    const char* end = b + s.size();
    const char* p = b;
    while (p < end) {
        size_t len = tv::CharLen(p, end);
        if (!f(static_cast<size_t>(p - b), len))
            return;
        p += len;
    }
}

// True when the character set (itself a text in the process code page)
// contains the character of length len at p.
bool SetContains(const char* set, const char* p, size_t len)
{
    // A null set matches nothing: the trims then remove nothing, SpanIncluding returns an empty
    // text and SpanExcluding the whole text.
    if (!set)
        return false;
    const char* q = set;
    const char* end = set + std::strlen(set);
    while (q < end) {
        size_t l = tv::CharLen(q, end);
        // Comparing the lengths first keeps a single byte from matching half of a double-byte
        // character.
        if (l == len && std::memcmp(q, p, len) == 0)
            return true;
        q += l;
    }
    return false;
}

}  // namespace

// Copies exactly nLength bytes, embedded NULs included, so the caller must supply that many
// readable bytes. A null pointer or a length of zero or less gives an empty string.
CString::CString(const char* pch, int nLength)
{
    if (pch && nLength > 0)
        m_s.assign(pch, static_cast<size_t>(nLength));
}

CString::CString(char ch, int nRepeat)
{
    if (nRepeat > 0)
        m_s.assign(static_cast<size_t>(nRepeat), ch);
}

CString::CString(const wchar_t* pwsz)
{
    if (!pwsz)
        return;
    m_s = tv::WideToCodePage(pwsz, std::wcslen(pwsz), CP_ACP);
}

// Returns one byte, which may be half of a double-byte character. An index out of range gives the
// same '\0' as a stored NUL would.
char CString::GetAt(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetLength())
        return '\0';
    return m_s[static_cast<size_t>(nIndex)];
}

// An index out of range is ignored; the text is never extended.
void CString::SetAt(int nIndex, char ch)
{
    if (nIndex >= 0 && nIndex < GetLength())
        m_s[static_cast<size_t>(nIndex)] = ch;
}

CString& CString::operator=(const char* psz)
{
    m_s = psz ? psz : "";
    return *this;
}

CString& CString::operator=(char ch)
{
    m_s.assign(1, ch);
    return *this;
}

CString& CString::operator+=(const CString& s)
{
    m_s += s.m_s;
    return *this;
}

CString& CString::operator+=(const char* psz)
{
    if (psz)
        m_s += psz;
    return *this;
}

CString& CString::operator+=(char ch)
{
    m_s += ch;
    return *this;
}

CString operator+(const CString& a, const CString& b) { CString r(a); r += b; return r; }
CString operator+(const CString& a, const char* b) { CString r(a); r += b; return r; }
CString operator+(const char* a, const CString& b) { CString r(a); r += b; return r; }
CString operator+(const CString& a, char b) { CString r(a); r += b; return r; }
CString operator+(char a, const CString& b) { CString r(a); r += b; return r; }

// Null compares as an empty text. strcmp stops at the first NUL, so bytes after an embedded NUL do
// not count.
int CString::Compare(const char* psz) const
{
    return std::strcmp(m_s.c_str(), psz ? psz : "");
}

// The sign of the result gives the order: "a" against "B" folds to 97 - 98 = -1. A trail byte that
// happens to equal a letter is not folded, since that would make two different characters equal.
int CString::CompareNoCase(const char* psz) const
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_s.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(psz ? psz : "");
    // Walk both texts by character. Single-byte characters fold to lower case;
    // the bytes of a double-byte character compare as they are.
    for (;;) {
        unsigned char ca = *a, cb = *b;
        // The end of either text decides: both ended gives 0, otherwise the shorter text is the
        // smaller.
        if (ca == 0 || cb == 0)
            return static_cast<int>(ca) - static_cast<int>(cb);
        // A lead byte directly before the terminator is handled as a single byte; otherwise the
        // step of 2 below would jump over the NUL and read past the text.
        bool leadA = tv::IsLeadByte(ca) && a[1] != 0;
        bool leadB = tv::IsLeadByte(cb) && b[1] != 0;
        if (leadA && leadB) {
            if (ca != cb)
                return static_cast<int>(ca) - static_cast<int>(cb);
            if (a[1] != b[1])
                return static_cast<int>(a[1]) - static_cast<int>(b[1]);
            a += 2;
            b += 2;
            continue;
        }
        unsigned char fa = leadA ? ca : static_cast<unsigned char>(FoldLower(ca));
        unsigned char fb = leadB ? cb : static_cast<unsigned char>(FoldLower(cb));
        if (fa != fb)
            return static_cast<int>(fa) - static_cast<int>(fb);
        // Equal first bytes but one is a lead byte and the other is not cannot
        // happen (the same byte value is a lead byte in both texts).
        ++a;
        ++b;
    }
}

CString CString::Mid(int nFirst) const
{
    // A start beyond the end yields a negative count, which the other overload turns into an empty
    // result: length 5 and nFirst 7 give -2.
    return Mid(nFirst, GetLength() - (nFirst < 0 ? 0 : nFirst));
}

CString CString::Mid(int nFirst, int nCount) const
{
    if (nFirst < 0)
        nFirst = 0;
    if (nCount < 0)
        nCount = 0;
    int len = GetLength();
    if (nFirst >= len || nCount == 0)
        return CString();
    // Comparing with len - nFirst avoids the overflow that nFirst + nCount could cause. Mid(2,
    // INT_MAX) on 5 bytes is cut to 3.
    if (nCount > len - nFirst)
        nCount = len - nFirst;
    return CString(m_s.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount)));
}

// nCount is in bytes, so the cut can fall inside a double-byte character; tv::IsCharBoundary tells
// whether an offset does.
CString CString::Left(int nCount) const
{
    if (nCount <= 0)
        return CString();
    if (nCount >= GetLength())
        return *this;
    return CString(m_s.substr(0, static_cast<size_t>(nCount)));
}

CString CString::Right(int nCount) const
{
    if (nCount <= 0)
        return CString();
    if (nCount >= GetLength())
        return *this;
    return CString(m_s.substr(m_s.size() - static_cast<size_t>(nCount)));
}

CString CString::SpanIncluding(const char* pszCharSet) const
{
    // Stays at the full length when no character ends the span, so the whole text is returned.
    size_t stop = m_s.size();
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (!SetContains(pszCharSet, m_s.data() + pos, len)) {
            stop = pos;
            return false;
        }
        return true;
    });
    return CString(m_s.substr(0, stop));
}

CString CString::SpanExcluding(const char* pszCharSet) const
{
    size_t stop = m_s.size();
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (SetContains(pszCharSet, m_s.data() + pos, len)) {
            stop = pos;
            return false;
        }
        return true;
    });
    return CString(m_s.substr(0, stop));
}

CString& CString::MakeUpper()
{
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        // Double-byte characters are left alone, because a trail byte can have the value of a
        // letter and folding it would produce another character.
        if (len == 1)
            m_s[pos] = FoldUpper(static_cast<unsigned char>(m_s[pos]));
        return true;
    });
    return *this;
}

CString& CString::MakeLower()
{
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (len == 1)
            m_s[pos] = FoldLower(static_cast<unsigned char>(m_s[pos]));
        return true;
    });
    return *this;
}

// Reversing plain bytes would swap lead and trail bytes. The offset and length of each character
// are collected first, then the characters are appended from last to first, each with its bytes in
// order.
CString& CString::MakeReverse()
{
    std::string out;
    out.reserve(m_s.size());
    std::vector<std::pair<size_t, size_t>> chars;
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        chars.emplace_back(pos, len);
        return true;
    });
    for (auto it = chars.rbegin(); it != chars.rend(); ++it)
        out.append(m_s, it->first, it->second);
    m_s.swap(out);
    return *this;
}

int CString::Replace(char chOld, char chNew)
{
    int count = 0;
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (len == 1 && m_s[pos] == chOld) {
            m_s[pos] = chNew;
            ++count;
        }
        return true;
    });
    return count;
}

// Matches are tried at character starts only, and the scan resumes after a match, so replaced text
// is not searched again: "aa" to "b" in "aaa" gives "ba" and a count of 1. A null pszNew deletes
// the matches.
int CString::Replace(const char* pszOld, const char* pszNew)
{
    if (!pszOld || !*pszOld)
        return 0;
    const size_t oldLen = std::strlen(pszOld);
    const std::string repl = pszNew ? pszNew : "";
    std::string out;
    int count = 0;
    size_t pos = 0;
    const char* b = m_s.data();
    const char* end = b + m_s.size();
    while (pos < m_s.size()) {
        // The size test must come first; it keeps memcmp from reading past the end of the text.
        if (m_s.size() - pos >= oldLen && std::memcmp(b + pos, pszOld, oldLen) == 0) {
            out += repl;
            pos += oldLen;
            ++count;
        } else {
            size_t l = tv::CharLen(b + pos, end);
            out.append(m_s, pos, l);
            pos += l;
        }
    }
    if (count)
        m_s.swap(out);
    return count;
}

int CString::Remove(char ch)
{
    std::string out;
    out.reserve(m_s.size());
    int count = 0;
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (len == 1 && m_s[pos] == ch)
            ++count;
        else
            out.append(m_s, pos, len);
        return true;
    });
    m_s.swap(out);
    return count;
}

// The byte index is clamped: a negative one inserts at the front, one past the end appends. The
// new length is returned.
int CString::Insert(int nIndex, char ch)
{
    if (nIndex < 0)
        nIndex = 0;
    if (nIndex > GetLength())
        nIndex = GetLength();
    m_s.insert(m_s.begin() + nIndex, ch);
    return GetLength();
}

int CString::Insert(int nIndex, const char* psz)
{
    if (nIndex < 0)
        nIndex = 0;
    if (nIndex > GetLength())
        nIndex = GetLength();
    if (psz)
        m_s.insert(static_cast<size_t>(nIndex), psz);
    return GetLength();
}

// A negative index becomes 0 without shortening nCount, so Delete(-2, 3) on "abcdef" leaves "def".
// A count beyond the end is fine, since erase stops there.
int CString::Delete(int nIndex, int nCount)
{
    if (nIndex < 0)
        nIndex = 0;
    if (nCount > 0 && nIndex < GetLength())
        m_s.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
    return GetLength();
}

// Formats into a stack buffer first and allocates only when the result does not fit. m_s is
// written after all formatting is done, so an argument may point into this string's own text.
void CString::FormatV(const char* pszFormat, va_list args)
{
    if (!pszFormat) {
        m_s.clear();
        return;
    }
    char small[256];
    va_list copy;
    // vsnprintf uses up the list it is given, so the first attempt works on a copy and args stays
    // intact for a second one.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, pszFormat, copy);
    va_end(copy);
    if (n < 0) {
        m_s.clear();
        return;
    }
    // n is the full length without the NUL, even when the output was truncated. 255 still fits the
    // 256 bytes; 256 needs the second pass with a buffer of 257.
    if (static_cast<size_t>(n) < sizeof small) {
        m_s.assign(small, static_cast<size_t>(n));
        return;
    }
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&buf[0], buf.size(), pszFormat, args);
    buf.resize(static_cast<size_t>(n));
    m_s.swap(buf);
}

void CString::Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::Format(UINT nFormatID, ...)
{
    CString fmt;
    // A failed load leaves the string empty. It returns before va_start, so there is no list to
    // end.
    if (!fmt.LoadString(nFormatID)) {
        m_s.clear();
        return;
    }
    va_list args;
    va_start(args, nFormatID);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(const char* pszFormat, ...)
{
    // Formatting into a separate string lets this text be one of the arguments, and leaves it
    // unchanged if formatting fails.
    CString tail;
    va_list args;
    va_start(args, pszFormat);
    tail.FormatV(pszFormat, args);
    va_end(args);
    m_s += tail.m_s;
}

CString& CString::TrimLeft()
{
    size_t i = 0;
    while (i < m_s.size() && IsAsciiSpace(static_cast<unsigned char>(m_s[i])))
        ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(char chTarget)
{
    // Wraps the byte as a one-character set. For '\0' the set is empty and nothing is trimmed.
    char set[2] = {chTarget, '\0'};
    return TrimLeft(set);
}

CString& CString::TrimLeft(const char* pszTargets)
{
    // If every character is a target, stop keeps this value and the whole text is erased.
    size_t stop = m_s.size();
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (!SetContains(pszTargets, m_s.data() + pos, len)) {
            stop = pos;
            return false;
        }
        return true;
    });
    m_s.erase(0, stop);
    return *this;
}

CString& CString::TrimRight()
{
    // White space is single-byte and below any trail byte, so a backward walk
    // cannot cut into a double-byte character.
    size_t n = m_s.size();
    while (n > 0 && IsAsciiSpace(static_cast<unsigned char>(m_s[n - 1])))
        --n;
    m_s.resize(n);
    return *this;
}

CString& CString::TrimRight(char chTarget)
{
    char set[2] = {chTarget, '\0'};
    return TrimRight(set);
}

// Walks from the front, because a backward walk could take a trail byte for a target. A character
// outside the set cancels the current run: trimming "x" from "xaxx" drops the run at 0 on reaching
// 'a', starts one at 2 and leaves "xa".
CString& CString::TrimRight(const char* pszTargets)
{
    // The cut point is the start of the last run of target characters.
    size_t cut = m_s.size();
    bool inRun = false;
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (SetContains(pszTargets, m_s.data() + pos, len)) {
            if (!inRun) {
                cut = pos;
                inRun = true;
            }
        } else {
            inRun = false;
            cut = m_s.size();
        }
        return true;
    });
    m_s.resize(cut);
    return *this;
}

int CString::Find(char ch, int nStart) const
{
    if (nStart < 0)
        nStart = 0;
    int found = -1;
    // The walk starts at 0 even when nStart is larger, since nStart may lie inside a character.
    // Such a start effectively moves to the next character.
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (static_cast<int>(pos) >= nStart && len == 1 && m_s[pos] == ch) {
            found = static_cast<int>(pos);
            return false;
        }
        return true;
    });
    return found;
}

int CString::Find(const char* pszSub, int nStart) const
{
    if (!pszSub)
        return -1;
    if (nStart < 0)
        nStart = 0;
    // A start equal to the length is allowed: in "abc" an empty pszSub is found at 3, while a
    // start of 4 gives -1.
    if (nStart > GetLength())
        return -1;
    const size_t subLen = std::strlen(pszSub);
    if (subLen == 0)
        return nStart;
    int found = -1;
    ForEachChar(m_s, [&](size_t pos, size_t) {
        if (static_cast<int>(pos) < nStart)
            return true;
        // Too few bytes remain here, and later positions have fewer still, so the search ends.
        if (m_s.size() - pos < subLen)
            return false;
        if (std::memcmp(m_s.data() + pos, pszSub, subLen) == 0) {
            found = static_cast<int>(pos);
            return false;
        }
        return true;
    });
    return found;
}

// Goes forward and keeps the last match, as character starts cannot be told reliably from the end.
int CString::ReverseFind(char ch) const
{
    int found = -1;
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (len == 1 && m_s[pos] == ch)
            found = static_cast<int>(pos);
        return true;
    });
    return found;
}

int CString::FindOneOf(const char* pszCharSet) const
{
    int found = -1;
    ForEachChar(m_s, [&](size_t pos, size_t len) {
        if (SetContains(pszCharSet, m_s.data() + pos, len)) {
            found = static_cast<int>(pos);
            return false;
        }
        return true;
    });
    return found;
}

// iStart carries the state between calls: start at 0, pass it back unchanged and stop when it is
// -1. For "a,,b" and "," the calls give "a" with iStart 2, then "b" with iStart 5, then an empty
// text with -1. Runs of delimiters never produce empty tokens.
CString CString::Tokenize(const char* pszTokens, int& iStart) const
{
    if (iStart < 0 || iStart >= GetLength()) {
        iStart = -1;
        return CString();
    }
    CString rest = Mid(iStart);
    // Skip leading delimiters.
    CString lead = rest.SpanIncluding(pszTokens);
    int from = iStart + lead.GetLength();
    if (from >= GetLength()) {
        iStart = -1;
        return CString();
    }
    CString token = Mid(from).SpanExcluding(pszTokens);
    iStart = from + token.GetLength() + 1;
    return token;
}

// Grows the text to nMinBufLength if it is shorter, but never shrinks it. GetLength reports the
// padded length until ReleaseBuffer sets the real one, and the pointer holds only until the string
// is next resized or reassigned.
char* CString::GetBuffer(int nMinBufLength)
{
    if (nMinBufLength > GetLength())
        m_s.resize(static_cast<size_t>(nMinBufLength), '\0');
    return &m_s[0];
}

void CString::ReleaseBuffer(int nNewLength)
{
    // A negative length means up to the first NUL: after GetBuffer(10) and writing "abc" it
    // becomes 3. strnlen stays within the buffer even if no NUL is found.
    if (nNewLength < 0)
        nNewLength = static_cast<int>(strnlen(m_s.c_str(), m_s.size()));
    if (nNewLength > GetLength())
        nNewLength = GetLength();
    m_s.resize(static_cast<size_t>(nNewLength));
}

// Unlike GetBuffer, this also shrinks, so the length is exactly nNewLength at once.
char* CString::GetBufferSetLength(int nNewLength)
{
    if (nNewLength < 0)
        nNewLength = 0;
    m_s.resize(static_cast<size_t>(nNewLength), '\0');
    return &m_s[0];
}

// Failure clears the string, so no earlier text can pass for the resource.
BOOL CString::LoadString(UINT nID)
{
    const char* text = AfxFindString(nID);
    if (!text) {
        m_s.clear();
        return FALSE;
    }
    m_s = text;
    return TRUE;
}

// The block holds code page bytes, not UTF-16. The caller owns it and releases it with
// SysFreeString; it is null if memory runs out.
BSTR CString::AllocSysString() const
{
    return SysAllocStringLen(m_s.data(), static_cast<UINT>(m_s.size()));
}

bool operator==(const CString& a, const CString& b) { return a.Str() == b.Str(); }
bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const CString& b) { return !(a == b); }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
bool operator<(const CString& a, const char* b) { return a.Compare(b) < 0; }
// With the plain pointer on the left the operands are swapped, so the relation is mirrored: a < b
// becomes b.Compare(a) > 0.
bool operator<(const char* a, const CString& b) { return b.Compare(a) > 0; }
bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
bool operator>(const CString& a, const char* b) { return a.Compare(b) > 0; }
bool operator>(const char* a, const CString& b) { return b.Compare(a) < 0; }
bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
bool operator<=(const CString& a, const char* b) { return a.Compare(b) <= 0; }
bool operator<=(const char* a, const CString& b) { return b.Compare(a) >= 0; }
bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
bool operator>=(const CString& a, const char* b) { return a.Compare(b) >= 0; }
bool operator>=(const char* a, const CString& b) { return b.Compare(a) <= 0; }

// A BSTR points just past a 4-byte length prefix; the text is NUL-terminated.
BSTR SysAllocStringLen(const char* pch, UINT nBytes)
{
    // Room for the prefix, the bytes and the NUL: 3 bytes of text take a block of 8, and the
    // returned pointer is 4 bytes into it.
    char* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + nBytes + 1));
    if (!block)
        return nullptr;
    uint32_t len = nBytes;
    std::memcpy(block, &len, sizeof len);
    char* text = block + sizeof(uint32_t);
    // A null pch with a length gives that many zero bytes for the caller to fill.
    if (pch && nBytes)
        std::memcpy(text, pch, nBytes);
    else if (nBytes)
        std::memset(text, 0, nBytes);
    text[nBytes] = '\0';
    return text;
}

// Null stays null, but an empty text gives a real block of length 0 that must be freed.
BSTR SysAllocString(const char* psz)
{
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(std::strlen(psz)));
}

void SysFreeString(BSTR bstr)
{
    // free needs the address malloc returned, 4 bytes before the text, so only pointers from the
    // allocation functions above may be passed.
    if (bstr)
        std::free(bstr - sizeof(uint32_t));
}

// Reads the stored prefix instead of searching for a NUL, so embedded NULs are counted.
UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    uint32_t len;
    std::memcpy(&len, bstr - sizeof(uint32_t), sizeof len);
    return len;
}

// Converts the bytes to wide characters to count them, so this can differ from SysStringByteLen. A
// wide character of 0x10000 or more adds 2, one up to 0xFFFF adds 1.
UINT SysStringLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    UINT bytes = SysStringByteLen(bstr);
    std::wstring w = tv::CodePageToWide(bstr, bytes, CP_ACP);
    // UTF-16 code units: characters beyond the basic plane take two.
    UINT units = 0;
    for (wchar_t c : w)
        units += (static_cast<uint32_t>(c) > 0xFFFF) ? 2 : 1;
    return units;
}
