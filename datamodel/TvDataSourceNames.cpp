#include "datamodel/TvDataSource.h"
#include "datamodel/TvNameRules.h"

#include "afx/Mbcs.h"
#include "afx/WinApi.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvToolkit.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// SQL and PL/SQL words that no dataset or field may be named, in upper case.
const char* const kReservedWords[] = {
    "ABORT", "ACCEPT", "ACCESS", "ADD", "ALL", "ALTER", "AND", "ANY", "ARRAY", "ARRAYLEN", "AS", "ASC", "ASSERT",
    "ASSIGN", "AT", "AUDIT", "BETWEEN", "BINARY_INTEGER", "BODY", "BOOLEAN", "BY", "CASE", "CHAR", "CHAR_BASE",
    "CHECK", "CLOSE", "CLUSTER", "CLUSTERS", "COLAUTH", "COLUMN", "COMMENT", "COMMIT", "COMPRESS", "CONNECT",
    "CONSTANT", "CRASH", "CREATE", "CURRENT", "CURRVAL", "CURSOR", "DATABASE", "DATA_BASE", "DATE", "DBA",
    "DEBUGOFF", "DEBUGON", "DECIMAL", "DECLARE", "DEFAULT", "DEFINITION", "DELAY", "DELETE", "DESC", "DIGITS",
    "DISPOSE", "DISTINCT", "DO", "DROP", "ELSE", "ELSIF", "EXCLUSIVE", "EXISTS", "EXIT", "FALSE", "FETCH",
    "FILE", "FLOAT", "FOR", "FORM", "FROM", "FUNCTION", "GENERIC", "GOTO", "GRANT", "GROUP", "HAVING",
    "IDENTIFIED", "IF", "IMMEDIATE", "IN", "INCREMENT", "INDEX", "INDEXES", "INDICATOR", "INITIAL", "INSERT",
    "INTEGER", "INTERFACE", "INTERSECT", "INTO", "IS", "LEVEL", "LIKE", "LIMITED", "LOCK", "LONG", "LOOP", "MAX",
    "MAXEXTENTS", "MIN", "MINUS", "MLSLABEL", "MOD", "MODE", "MODIFY", "NATUAL", "NATURALN", "NEW", "NEXTVAL",
    "NOAUDIT", "NOCOMPRESS", "NOT", "NOWAIT", "NULL", "NUMBER", "NUMBER_BASE", "OF", "OFFLINE", "ON", "ONLINE",
    "OPEN", "OPTION", "OR", "ORDER", "OTHERS", "OUT", "PACKAGE", "PARTITION", "PCTFREE", "PLS_INTEGER",
    "POSITIVE", "POSITIVEN", "PRAGMA", "PRIOR", "PRIVATE", "PRIVILEGES", "PROCEDURE", "PUBLIC", "RAISE", "RANGE",
    "RAW", "REAL", "RECORD", "REF", "RELEASE", "REMR", "RENAME", "RESOURCE", "RETURN", "REVERSE", "REVOKE",
    "ROLLBACK", "ROW", "ROWID", "ROWLABEL", "ROWNUM", "ROWS", "ROWTYPE", "RUN", "SAVEPOINT", "SCHEMA", "SELECT",
    "SEPARATE", "SESSION", "SET", "SHARE", "SIZE", "SMALLINT", "SPACE", "SQL", "SQLCODE", "SQLERRM", "START",
    "STATE", "STATEMENT", "STTDEV", "SUBTYPE", "SUCCESSFUL", "SUM", "SYNONYM", "SYSDATE", "TABAUTH", "TABLE",
    "TABLES", "TASK", "TERMINATE", "TEXT", "THEN", "TO", "TRIGGER", "TRUE", "TYPE", "UID", "UNION", "UNIQUE",
    "UPDATE", "USE", "USER", "VALIDATE", "VALUES", "VARCHAR", "VARCHAR2", "VARIANCE", "VIEW", "VIEWS", "WHEN",
    "WHENEVER", "WHERE", "WHILE", "WITH", "WORK", "WRITE", "XOR",};

const int kMaxNameBytes = 30;

// The twelve accented letters that Swedish users may put in names.
bool IsSwedishLetter(wchar_t c)
{
    switch (static_cast<uint32_t>(c)) {
    case 0x00C0: case 0x00C4: case 0x00C5: case 0x00C9: case 0x00D6: case 0x00DC:
    case 0x00E0: case 0x00E4: case 0x00E5: case 0x00E9: case 0x00F6: case 0x00FC:
        return true;
    default:
        return false;
    }
}

// Characters refused even though they are double-byte: the ideographic comma
// and the full-width parentheses and hyphen-minus.
bool IsRefusedWideCharacter(wchar_t c)
{
    uint32_t u = static_cast<uint32_t>(c);
    return u == 0x3001 || u == 0xFF08 || u == 0xFF09 || u == 0xFF0D;
}

bool IsAsciiNameCharacter(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
}

// A character of the one-byte class: one that the process code page does not
// write as a double-byte character. Code page 936 writes some accented Latin
// letters ("é", "ü", "à") with two bytes, so they are multibyte characters
// here; a character that the code page lacks comes back as one replacement
// byte or as a spelling in ASCII ("AE" for "Æ"), and is one-byte all the same.
bool IsOneByteClass(wchar_t c, std::string& mb)
{
    // ASCII is itself in the code page; only the others need a conversion.
    if (c >= 0 && c < 0x80) {
        mb.assign(1, static_cast<char>(c));
        return true;
    }
    mb = tv::WideToCodePage(&c, 1, CP_ACP);
    return !(mb.size() >= 2 && static_cast<unsigned char>(mb[0]) >= 0x80);
}

// One character of a name: its code point, or, for bytes that the process
// code page cannot decode (a byte no GBK text holds, a lead byte without its
// trail byte, a pair with no character), no code point at all. A character
// of the code page's user-defined areas keeps its two bytes.
struct NameChar {
    wchar_t c;
    bool bDecoded;
    char userDefined[2] = {0, 0};  // the pair, for a user-defined character
};

// Code page 936 gives the pairs of its three user-defined areas private-use
// characters, row by row: AAA1-AFFE from U+E000, F8A1-FEFE from U+E234 (94
// trail bytes A1-FE a row) and A140-A7A0 from U+E4C6 (96 trail bytes 40-7E
// and 80-A0 a row). The C library's GBK table lacks them.
bool UserDefinedCharacter(unsigned char lead, unsigned char trail, wchar_t& c)
{
    if (trail >= 0xA1 && trail <= 0xFE) {
        if (lead >= 0xAA && lead <= 0xAF) {
            c = static_cast<wchar_t>(0xE000 + (lead - 0xAA) * 94 + (trail - 0xA1));
            return true;
        }
        if (lead >= 0xF8 && lead <= 0xFE) {
            c = static_cast<wchar_t>(0xE234 + (lead - 0xF8) * 94 + (trail - 0xA1));
            return true;
        }
    }
    if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F) {
        c = static_cast<wchar_t>(0xE4C6 + (lead - 0xA1) * 96 + (trail < 0x7F ? trail - 0x40 : trail - 0x41));
        return true;
    }
    return false;
}

// The characters of a name, from its first byte to its last. A byte that
// does not decode stops nothing: it is a character of its own (a lead byte
// together with its trail byte), so that every byte of the name is looked at.
std::vector<NameChar> SplitName(const CString& s)
{
    std::vector<NameChar> chars;
    const std::string bytes(s.GetString(), static_cast<size_t>(s.GetLength()));
    // ASCII is itself in the code page (most names are ASCII).
    if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return (b & 0x80) == 0; })) {
        for (char b : bytes)
            chars.push_back({static_cast<wchar_t>(b), true});
        return chars;
    }
    const char* charset = tv::IconvNameOfCodePage(CP_ACP);
    std::string out;
    if (tv::ConvertCharset(charset, "WCHAR_T", bytes, out)) {
        const wchar_t* w = reinterpret_cast<const wchar_t*>(out.data());
        for (size_t i = 0; i < out.size() / sizeof(wchar_t); ++i)
            chars.push_back({w[i], true});
        return chars;
    }
    // Character by character, with the text class's rule of where a
    // character ends.
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const size_t n = tv::CharLen(p, end);
        std::string one;
        wchar_t c = 0;
        if (tv::ConvertCharset(charset, "WCHAR_T", std::string(p, n), one) && one.size() == sizeof(wchar_t))
            chars.push_back({*reinterpret_cast<const wchar_t*>(one.data()), true});
        else if (n == 2 &&
                 UserDefinedCharacter(static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]), c))
            chars.push_back({c, true, {p[0], p[1]}});
        else
            chars.push_back({0, false});
        p += n;
    }
    return chars;
}

// The message logged for a reason code.
UINT MessageOf(int nCode)
{
    switch (nCode) {
    case CTvDataSource::neEmpty: return 13175;
    case CTvDataSource::neTooLong: return 13176;
    case CTvDataSource::neBadCharacter: return 13115;
    case CTvDataSource::neTaken: return 13116;
    case CTvDataSource::neLeadingDigit: return 13178;
    case CTvDataSource::neReserved: return 13260;
    default: return 0;
    }
}

// The reason a name breaks the rules, 0 when it passes. The reserved words
// are consulted through the callback.
template <typename IsReserved>
int CheckName(const CString& strName, IsReserved isReserved)
{
    if (strName.IsEmpty())
        return CTvDataSource::neEmpty;
    if (strName.GetLength() > kMaxNameBytes)
        return CTvDataSource::neTooLong;
    const bool swedish = PRIMARYLANGID(GetUserDefaultLangID()) == LANG_SWEDISH;
    const std::vector<NameChar> chars = SplitName(strName);
    for (size_t i = 0; i < chars.size(); ++i) {
        // Bytes that are no text of the code page are no name character.
        if (!chars[i].bDecoded)
            return CTvDataSource::neBadCharacter;
        // A user-defined character is one of the other double-byte ones.
        if (chars[i].userDefined[0])
            continue;
        const wchar_t c = chars[i].c;
        std::string mb;
        if (IsOneByteClass(c, mb)) {
            if (IsAsciiNameCharacter(c)) {
                if (i == 0 && ((c >= L'0' && c <= L'9') || c == L'_'))
                    return CTvDataSource::neLeadingDigit;
                continue;
            }
            if (swedish && IsSwedishLetter(c))
                continue;
            return CTvDataSource::neBadCharacter;
        }
        if (IsRefusedWideCharacter(c))
            return CTvDataSource::neBadCharacter;
    }
    CString upper = strName;
    upper.MakeUpper();
    if (isReserved(upper))
        return CTvDataSource::neReserved;
    return 0;
}

}  // namespace

CString tv::ReplaceBadNameCharacters(const CString& strName)
{
    const std::vector<NameChar> chars = SplitName(strName);
    if (chars.size() < 2)
        return CString();
    std::string out;
    for (const NameChar& ch : chars) {
        const wchar_t c = ch.c;
        std::string mb;
        if (!ch.bDecoded)
            out += '_';
        else if (ch.userDefined[0])
            out.append(ch.userDefined, 2);
        else if (IsOneByteClass(c, mb))
            out += IsAsciiNameCharacter(c) ? mb : std::string("_");
        else if (IsRefusedWideCharacter(c))
            out += '_';
        else
            out += mb;
    }
    return CString(out);
}

int tv::NameRuleCode(const CString& strName)
{
    return CheckName(strName, [](const CString& upper) {
        return std::any_of(std::begin(kReservedWords), std::end(kReservedWords),
                           [&upper](const char* word) { return upper.Compare(word) == 0; });
    });
}

UINT tv::NameRuleMessage(int nCode) { return MessageOf(nCode); }

bool tv::IsPlainSqlName(const CString& strName)
{
    const int n = strName.GetLength();
    if (n == 0)
        return false;
    for (int i = 0; i < n; ++i) {
        const char c = strName[i];
        const bool bLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!bLetter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

CString tv::SqlFieldName(const CString& strName)
{
    if (IsPlainSqlName(strName)) {
        CString upper = strName;
        upper.MakeUpper();
        if (std::none_of(std::begin(kReservedWords), std::end(kReservedWords),
                         [&upper](const char* word) { return upper.Compare(word) == 0; }))
            return strName;
    }
    // GBK trail bytes are never a double quote, so the doubling goes byte by
    // byte.
    CString quoted = strName;
    quoted.Replace("\"", "\"\"");
    return "\"" + quoted + "\"";
}

namespace {

// The number step: "Name" -> "Name_1", "Name_7" -> "Name_8". The stem is cut
// (on a character boundary) when the numbered name would pass the length
// limit, so that the step always gives a name of at most 30 bytes.
CString NextNumberedName(const CString& strName)
{
    CString stem = strName;
    long value = 0;
    const int us = strName.ReverseFind('_');
    if (us >= 1) {
        const CString tail = strName.Mid(us + 1);
        bool digits = !tail.IsEmpty();
        for (int i = 0; i < tail.GetLength() && digits; ++i)
            digits = tail[i] >= '0' && tail[i] <= '9';
        if (digits) {
            const long v = std::strtol(tail, nullptr, 10);
            if (v > 0 && tail.GetLength() <= 9) {
                stem = strName.Left(us);
                value = v;
            }
        }
    }
    CString suffix;
    suffix.Format("_%ld", value + 1);
    if (stem.GetLength() + suffix.GetLength() > kMaxNameBytes)
        stem = CTvToolkit::GetString(stem, kMaxNameBytes - suffix.GetLength());
    return stem + suffix;
}

}  // namespace

void CTvDataSource::InsetSystemName()
{
    if (m_aSystemNames.capacity() < 260)
        m_aSystemNames.reserve(260);
    for (const char* word : kReservedWords)
        m_aSystemNames.push_back(CString(word));
    std::sort(m_aSystemNames.begin(), m_aSystemNames.end(),
              [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
}

int CTvDataSource::IsValidFieldOrTableName(const CString& strName, int& nCode)
{
    const int code = CheckName(strName, [this](const CString& upper) {
        if (m_aSystemNames.empty())
            InsetSystemName();
        return std::binary_search(m_aSystemNames.begin(), m_aSystemNames.end(), upper,
                                  [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
    });
    if (code == 0)
        return TRUE;
    nCode = code;
    if (code == neReserved) {
        // The reserved word's message has a place for the name: the item
        // carries the text with the refused name in it.
        CString fmt;
        fmt.LoadString(13260);
        TvGetLogManageObj()->StoreItem(13260, tv::FormatText1(fmt, strName), TV_LOG_ARGUMENT, CString());
    } else {
        TvGetLogManageObj()->StoreItem(MessageOf(code), TV_LOG_ARGUMENT);
    }
    return FALSE;
}

namespace {

// Whether a name is taken by an entry of the array or a dataset of the list.
bool IsNameTaken(const CString& strName, const CStringArray* pNames, const CTvDatasets& datasets)
{
    if (pNames)
        for (int i = 0; i < pNames->GetSize(); ++i)
            if (strName.CompareNoCase((*pNames)[i]) == 0)
                return true;
    return datasets[strName] != nullptr;
}

}  // namespace

int CTvDataSource::IsAvailableDatasetName(const CString& strName, CStringArray* pNames)
{
    int code = 0;
    if (!IsValidFieldOrTableName(strName, code)) {
        m_nLastNameError = code;
        return FALSE;
    }
    if (IsNameTaken(strName, pNames, m_datasets)) {
        m_nLastNameError = neTaken;
        TvGetLogManageObj()->StoreItem(13116, TV_LOG_ARGUMENT);
        return FALSE;
    }
    return TRUE;
}

CString CTvDataSource::GetUnoccupiedDatasetName(const CString& strName, CStringArray* pNames)
{
    // The first refusal is logged through the ordinary check; the names that
    // the repairs try after it are checked silently.
    if (IsAvailableDatasetName(strName, pNames))
        return strName;

    auto reserved = [this](const CString& upper) {
        if (m_aSystemNames.empty())
            InsetSystemName();
        return std::binary_search(m_aSystemNames.begin(), m_aSystemNames.end(), upper,
                                  [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
    };

    CString name = strName;
    int code = m_nLastNameError;
    // Every repair either makes the name valid or moves it to a rule that
    // does, and the number step never lengthens a name past the limit, so
    // the loop ends; the bound only guards against a repair that fails to.
    for (int round = 0; round < 100000; ++round) {
        switch (code) {
        case neTooLong:
            name = CTvToolkit::GetString(name, 28);
            break;
        case neBadCharacter:
            name = tv::ReplaceBadNameCharacters(name);
            break;
        case neTaken:
            name = NextNumberedName(name);
            break;
        case neLeadingDigit:
            name = "T" + name;
            break;
        case neReserved:
            name += "_User";
            break;
        default:
            name = "NewDataset";
            break;
        }
        code = CheckName(name, reserved);
        if (code == 0 && IsNameTaken(name, pNames, m_datasets))
            code = neTaken;
        if (code == 0)
            return name;
        m_nLastNameError = code;
    }
    return name;
}
