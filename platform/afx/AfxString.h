// CString: a text of bytes in the process code page (936, GBK).
//
// Lengths, indexes and Mid/Left/Right counts are in bytes, as the callers
// expect. Searches, case folding, trimming by character and reversal walk
// whole characters, so that a GBK trail byte that happens to equal an ASCII
// letter or punctuation mark is never matched, folded or split.
#pragma once

#include "afx/WinTypes.h"

#include <cstdarg>
#include <functional>
#include <string>

typedef char* BSTR;

class CString {
public:
    CString() = default;
    CString(const CString& other) = default;
    CString(CString&& other) noexcept = default;
    CString(const char* psz) : m_s(psz ? psz : "") {}
    CString(const unsigned char* psz) : CString(reinterpret_cast<const char*>(psz)) {}
    CString(const char* pch, int nLength);
    explicit CString(char ch, int nRepeat = 1);
    explicit CString(const std::string& s) : m_s(s) {}
    // A wide text is converted to the process code page.
    CString(const wchar_t* pwsz);

    ~CString() = default;

    // Size and content
    int GetLength() const { return static_cast<int>(m_s.size()); }
    BOOL IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    char GetAt(int nIndex) const;
    char operator[](int nIndex) const { return GetAt(nIndex); }
    void SetAt(int nIndex, char ch);
    operator const char*() const { return m_s.c_str(); }
    const char* GetString() const { return m_s.c_str(); }
    const std::string& Str() const { return m_s; }

    // Assignment and concatenation
    CString& operator=(const CString& other) = default;
    CString& operator=(CString&& other) noexcept = default;
    CString& operator=(const char* psz);
    CString& operator=(const unsigned char* psz) { return *this = reinterpret_cast<const char*>(psz); }
    CString& operator=(char ch);
    CString& operator+=(const CString& s);
    CString& operator+=(const char* psz);
    CString& operator+=(char ch);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

    // Comparison. Compare is byte-wise; CompareNoCase folds single-byte ASCII
    // letters only. Collate and CollateNoCase compare as their plain forms.
    int Compare(const char* psz) const;
    int CompareNoCase(const char* psz) const;
    int Collate(const char* psz) const { return Compare(psz); }
    int CollateNoCase(const char* psz) const { return CompareNoCase(psz); }

    // Extraction (byte counts)
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(const char* pszCharSet) const;
    CString SpanExcluding(const char* pszCharSet) const;

    // Conversion
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    // Edits. Replace and Remove match whole characters only.
    int Replace(char chOld, char chNew);
    int Replace(const char* pszOld, const char* pszNew);
    int Remove(char ch);
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, const char* psz);
    int Delete(int nIndex, int nCount = 1);

    // Formatting with printf rules.
    void Format(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void Format(UINT nFormatID, ...);
    void FormatV(const char* pszFormat, va_list args);
    void AppendFormat(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    // Trimming. The no-argument forms remove ASCII white space.
    CString& TrimLeft();
    CString& TrimLeft(char chTarget);
    CString& TrimLeft(const char* pszTargets);
    CString& TrimRight();
    CString& TrimRight(char chTarget);
    CString& TrimRight(const char* pszTargets);
    CString& Trim() { TrimRight(); return TrimLeft(); }
    CString& Trim(char ch) { TrimRight(ch); return TrimLeft(ch); }
    CString& Trim(const char* psz) { TrimRight(psz); return TrimLeft(psz); }

    // Searching: byte offset of the match, -1 when none.
    int Find(char ch) const { return Find(ch, 0); }
    int Find(char ch, int nStart) const;
    int Find(const char* pszSub) const { return Find(pszSub, 0); }
    int Find(const char* pszSub, int nStart) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* pszCharSet) const;
    CString Tokenize(const char* pszTokens, int& iStart) const;

    // Raw buffer access
    char* GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);
    char* GetBufferSetLength(int nNewLength);
    void FreeExtra() { m_s.shrink_to_fit(); }
    char* LockBuffer() { return GetBuffer(0); }
    void UnlockBuffer() {}
    int GetAllocLength() const { return static_cast<int>(m_s.capacity()); }

    // Resources: the text of a string-table id from the registered modules.
    BOOL LoadString(UINT nID);

    // A BSTR copy of the text (see SysAllocString); freed with SysFreeString.
    BSTR AllocSysString() const;

private:
    std::string m_s;
};

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const char* b);
bool operator==(const char* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const char* b);
bool operator!=(const char* a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, const char* b);
bool operator<(const char* a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator>(const CString& a, const char* b);
bool operator>(const char* a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator<=(const CString& a, const char* b);
bool operator<=(const char* a, const CString& b);
bool operator>=(const CString& a, const CString& b);
bool operator>=(const CString& a, const char* b);
bool operator>=(const char* a, const CString& b);

namespace std {
template <>
struct hash<CString> {
    size_t operator()(const CString& s) const noexcept { return std::hash<std::string>()(s.Str()); }
};
}  // namespace std

// BSTR stand-in. A BSTR here holds the text in the process code page with a
// byte-length prefix (so it may contain NUL bytes); SysStringLen answers the
// number of UTF-16 code units that the text has as a wide string, which is
// what callers measure it for.
BSTR SysAllocString(const char* psz);
BSTR SysAllocStringLen(const char* pch, UINT nBytes);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
