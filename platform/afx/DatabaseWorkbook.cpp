#include "afx/DatabaseWorkbook.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tv {

namespace {

// A name taken from the archive (an entry's, a relationship's target) as a
// reason shows it: escaped and cut (FileTextForLog), as narrow text.
std::string Shown(const std::string& strName)
{
    const CString text = FileTextForLog(strName);
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// ---- a scan of an XML part, element by element ------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameEnd(char c) { return IsBlank(c) || c == '/' || c == '>' || c == '='; }

std::string_view LocalName(std::string_view name)
{
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string Prefix(std::string_view name)
{
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

void AppendUtf8(std::string& out, unsigned long c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Character data between from and to with its references resolved, added
// to *out where out is given; false for an unknown reference.
bool Resolve(const std::string& xml, size_t from, size_t to, std::string* out)
{
    const char* const data = xml.data();
    while (from < to) {
        const void* amp = std::memchr(data + from, '&', to - from);
        const size_t stop = amp ? static_cast<size_t>(static_cast<const char*>(amp) - data) : to;
        if (out)
            out->append(data + from, stop - from);
        if (stop == to)
            return true;
        const void* semicolon = std::memchr(data + stop, ';', to - stop);
        if (!semicolon)
            return false;
        const size_t semi = static_cast<size_t>(static_cast<const char*>(semicolon) - data);
        const std::string ref(data + stop + 1, semi - stop - 1);
        static const struct {
            const char* name;
            char c;
        } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        bool known = false;
        for (const auto& n : named)
            if (ref == n.name) {
                if (out)
                    *out += n.c;
                known = true;
            }
        if (!known) {
            if (ref.size() < 2 || ref[0] != '#')
                return false;
            const bool hex = ref[1] == 'x';
            const char* digits = ref.c_str() + (hex ? 2 : 1);
            char* end = nullptr;
            const unsigned long c = std::strtoul(digits, &end, hex ? 16 : 10);
            if (!*digits || *end || c == 0 || c > 0x10FFFF)
                return false;
            if (out)
                AppendUtf8(*out, c);
        }
        from = semi + 1;
    }
    return true;
}

// A start tag as the scan meets it.
struct Tag {
    std::string_view name;   // as written, prefix included
    size_t at = 0;           // its "<"
    size_t attributesAt = 0; // after its name
    size_t contentAt = 0;    // after the tag
    size_t closeAt = 0;      // its ">" (the "/>" of an empty element)
    bool bEmpty = false;     // written as <x/>
    int depth = 0;           // 0 for the root element
};

// What a scan tells a visitor as it goes: each element at its start tag
// and at its end (an empty one at once after its start), and the
// character data directly inside an element, its references resolved,
// only where the visitor wants it. The visitors below take what they need
// (calls resolved when the scan is compiled for each); this one nothing.
struct Visitor {
    void Start(const std::string& xml, const Tag& tag)
    {
        (void)xml;
        (void)tag;
    }
    // The end of the element open at that depth: its end tag's "<" (the
    // "/>" of an empty element).
    void End(int depth, size_t closeAt)
    {
        (void)depth;
        (void)closeAt;
    }
    bool WantsText(int depth) const
    {
        (void)depth;
        return false;
    }
    void Text(const char* p, size_t n)
    {
        (void)p;
        (void)n;
    }
};

// Scans the part in one pass, keeping nothing of it but the places of the
// elements open; false, with the reason, where it is no XML document the
// lists can be read from (a document type declaration included).
template <class V>
bool Scan(const std::string& xml, V& v, std::string& why)
{
    const auto fail = [&why](const char* reason) {
        why = reason;
        return false;
    };
    // The places of the open elements are kept in 32 bits.
    if (xml.size() >= UINT32_MAX)
        return fail("the document is too large");
    const char* const data = xml.data();
    const size_t size = xml.size();
    std::vector<uint32_t> open;  // each open element's "<"
    std::string text;
    bool bRoot = false, bRootDone = false;
    // The name that begins at the place.
    const auto nameAt = [&](size_t at) {
        size_t k = at;
        while (k < size && !IsNameEnd(data[k]))
            ++k;
        return std::string_view(data + at, k - at);
    };
    const auto depth = [&open] { return static_cast<int>(open.size()) - 1; };
    size_t i = xml.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < size) {
        if (data[i] != '<') {
            const void* lt = std::memchr(data + i, '<', size - i);
            const size_t next = lt ? static_cast<size_t>(static_cast<const char*>(lt) - data) : size;
            if (open.empty()) {
                for (size_t k = i; k < next; ++k)
                    if (!IsBlank(data[k]))
                        return fail("text outside the root element");
            } else if (v.WantsText(depth())) {
                text.clear();
                if (!Resolve(xml, i, next, &text))
                    return fail("an unknown character reference");
                v.Text(text.data(), text.size());
            } else if (!Resolve(xml, i, next, nullptr)) {
                return fail("an unknown character reference");
            }
            i = next;
            continue;
        }
        if (xml.compare(i, 4, "<!--") == 0) {
            const size_t end = xml.find("-->", i + 4);
            if (end == std::string::npos)
                return fail("a comment without its end");
            i = end + 3;
        } else if (xml.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = xml.find("]]>", i + 9);
            if (end == std::string::npos || open.empty())
                return fail("character data out of place");
            if (v.WantsText(depth()))
                v.Text(data + i + 9, end - i - 9);
            i = end + 3;
        } else if (xml.compare(i, 2, "<?") == 0) {
            const size_t end = xml.find("?>", i + 2);
            if (end == std::string::npos)
                return fail("a processing instruction without its end");
            i = end + 2;
        } else if (xml.compare(i, 2, "<!") == 0) {
            return fail("a document type declaration");
        } else if (xml.compare(i, 2, "</") == 0) {
            const std::string_view name = nameAt(i + 2);
            size_t k = i + 2 + name.size();
            while (k < size && IsBlank(data[k]))
                ++k;
            if (open.empty() || k >= size || data[k] != '>' || nameAt(open.back() + size_t(1)) != name)
                return fail("an end tag out of place");
            v.End(depth(), i);
            open.pop_back();
            bRootDone = open.empty();
            i = k + 1;
        } else {
            if (bRootDone)
                return fail("a second root element");
            Tag t;
            t.at = i;
            t.name = nameAt(i + 1);
            if (t.name.empty())
                return fail("an element without a name");
            size_t k = i + 1 + t.name.size();
            t.attributesAt = k;
            for (;;) {
                while (k < size && IsBlank(data[k]))
                    ++k;
                if (k >= size)
                    return fail("a start tag without its end");
                if (data[k] == '>' || xml.compare(k, 2, "/>") == 0)
                    break;
                const size_t attributeName = k;
                while (k < size && !IsNameEnd(data[k]))
                    ++k;
                const bool bNamed = k > attributeName;
                while (k < size && IsBlank(data[k]))
                    ++k;
                if (!bNamed || k >= size || data[k] != '=')
                    return fail("an attribute without a value");
                ++k;
                while (k < size && IsBlank(data[k]))
                    ++k;
                if (k >= size || (data[k] != '"' && data[k] != '\''))
                    return fail("an attribute without a value");
                const void* quote = std::memchr(data + k + 1, data[k], size - k - 1);
                if (!quote)
                    return fail("an attribute without a value");
                const size_t valueAt = k + 1;
                const size_t close = static_cast<size_t>(static_cast<const char*>(quote) - data);
                if (std::memchr(data + valueAt, '<', close - valueAt) || !Resolve(xml, valueAt, close, nullptr))
                    return fail("an attribute of an unreadable value");
                k = close + 1;
            }
            t.bEmpty = data[k] == '/';
            t.contentAt = k + (t.bEmpty ? 2 : 1);
            t.closeAt = k;
            t.depth = static_cast<int>(open.size());
            bRoot = true;
            v.Start(xml, t);
            if (t.bEmpty) {
                v.End(t.depth, k);
                bRootDone = open.empty();
            } else {
                open.push_back(static_cast<uint32_t>(i));
            }
            i = t.contentAt;
        }
    }
    if (!open.empty() || !bRoot)
        return fail("the document ends before its root element does");
    return true;
}

// Calls f(name, valueAt, valueEnd) for each attribute of a start tag the
// scan read, in order, until f answers false.
template <class F>
void ForEachAttribute(const std::string& xml, const Tag& t, F f)
{
    const char* const data = xml.data();
    size_t k = t.attributesAt;
    while (k < t.closeAt) {
        while (k < t.closeAt && IsBlank(data[k]))
            ++k;
        if (k >= t.closeAt)
            return;
        const size_t nameAt = k;
        while (!IsNameEnd(data[k]))
            ++k;
        const std::string_view name(data + nameAt, k - nameAt);
        while (IsBlank(data[k]) || data[k] == '=')
            ++k;
        const void* quote = std::memchr(data + k + 1, data[k], t.closeAt - k - 1);
        const size_t close = static_cast<size_t>(static_cast<const char*>(quote) - data);
        if (!f(name, k + 1, close))
            return;
        k = close + 1;
    }
}

// The value of the tag's first attribute of that name, its references
// resolved (and the place of its bytes); false where it has none.
bool AttributeValue(const std::string& xml, const Tag& t, std::string_view name, std::string& value,
                    size_t* pAt = nullptr, size_t* pEnd = nullptr)
{
    bool found = false;
    ForEachAttribute(xml, t, [&](std::string_view n, size_t at, size_t end) {
        if (n != name)
            return true;
        value.clear();
        Resolve(xml, at, end, &value);
        if (pAt)
            *pAt = at;
        if (pEnd)
            *pEnd = end;
        found = true;
        return false;
    });
    return found;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The part a relationship's target names, from the part whose
// relationships they are ("" for the package): the target's segments taken
// against that part's folder.
std::string ResolveTarget(const std::string& source, const std::string& target)
{
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        const size_t slash = source.rfind('/');
        path = (slash == std::string::npos ? std::string() : source.substr(0, slash + 1)) + target;
    }
    return LexicalNormal(path);
}

// The folder of a part, with its "/" ("" at the top).
std::string FolderOf(const std::string& part)
{
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The relationships part of a part.
std::string RelsOf(const std::string& part)
{
    const std::string folder = FolderOf(part);
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

const char kTransitional[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kStrict[] = "http://purl.oclc.org/ooxml/spreadsheetml/main";
const char kTransitionalRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kStrictRel[] = "http://purl.oclc.org/ooxml/officeDocument/relationships";
const char kSheetType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
const char kPackageRel[] = "http://schemas.openxmlformats.org/package/2006/relationships";
// The largest sheet number a workbook may give (its schema's unsigned int).
const uint64_t kLastSheetId = 0xFFFFFFFFu;
// The texts of a heading and a count are read up to this many bytes: a
// longer one is neither "Worksheets" nor a count.
const size_t kShortText = 64;

static_assert(WorkbookPackage::kMaxListBytes < UINT32_MAX, "the places in a list are kept in 32 bits");

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void Attr(std::string& out, const std::string& name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    AppendXmlText(out, value, true);
    out += '"';
}

// The number N of a text that is exactly its decimal digits (no leading
// zero), 1 or more: "rId" + N, "sheet" + N.
bool PlainNumber(std::string_view s, uint64_t& n)
{
    if (s.empty() || s.size() > 19 || s[0] == '0')
        return false;
    n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// A sheet number as the schema writes an unsigned int (blanks around it, a
// "+" before it, leading zeros); false where it is none within 1 to
// 4294967295, which then takes no number.
bool SheetNumber(const std::string& s, uint64_t& n)
{
    size_t i = 0, end = s.size();
    while (i < end && IsBlank(s[i]))
        ++i;
    while (end > i && IsBlank(s[end - 1]))
        --end;
    if (i < end && s[i] == '+')
        ++i;
    if (i == end)
        return false;
    n = 0;
    for (; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(s[i] - '0');
        if (n > kLastSheetId)
            return false;
    }
    return n >= 1;
}

// ---- what each list gives --------------------------------------------------------

// The package's relationships: the workbook part and the document
// properties they name.
class PackageRelations : public Visitor {
public:
    std::string workbook, app;

    void Start(const std::string& xml, const Tag& t)
    {
        if (t.depth != 1 || LocalName(t.name) != "Relationship")
            return;
        std::string type, target, mode;
        if (!AttributeValue(xml, t, "Type", type) || !AttributeValue(xml, t, "Target", target) ||
            (AttributeValue(xml, t, "TargetMode", mode) && mode == "External"))
            return;
        if (workbook.empty() && EndsWith(type, "/officeDocument"))
            workbook = ResolveTarget("", target);
        else if (app.empty() && EndsWith(type, "/extended-properties"))
            app = ResolveTarget("", target);
    }
};

// A list whose root element takes the additions: its prefix, and where
// they go.
class RootList : public Visitor {
public:
    WorkbookPackage::Anchor root;
    std::string prefix;

    void Start(const std::string& xml, const Tag& t)
    {
        (void)xml;
        if (t.depth != 0)
            return;
        prefix = Prefix(t.name);
        root.name = std::string(t.name);
        root.bEmpty = t.bEmpty;
    }
    void End(int depth, size_t closeAt)
    {
        if (depth != 0)
            return;
        root.bFound = true;
        root.at = closeAt;
    }
};

// The content types: the parts they name, of which a new worksheet's part
// must take none.
class ContentTypes : public RootList {
public:
    explicit ContentTypes(std::function<void(const std::string&)> take) : m_take(std::move(take)) {}

    void Start(const std::string& xml, const Tag& t)
    {
        RootList::Start(xml, t);
        std::string part;
        if (t.depth == 1 && AttributeValue(xml, t, "PartName", part))
            m_take(Lower(ResolveTarget("", part)));
    }

private:
    std::function<void(const std::string&)> m_take;
};

// The workbook's relationships: how many ids they hold, and the N of those
// named "rIdN".
class WorkbookRelations : public RootList {
public:
    uint64_t nIds = 0;
    std::vector<uint64_t> numbers;

    void Start(const std::string& xml, const Tag& t)
    {
        RootList::Start(xml, t);
        std::string id;
        if (t.depth != 1 || !AttributeValue(xml, t, "Id", id))
            return;
        ++nIds;
        uint64_t n = 0;
        if (id.compare(0, 3, "rId") == 0 && PlainNumber(std::string_view(id).substr(3), n))
            numbers.push_back(n);
    }
};

// The workbook part: its namespace, its list of sheets (where a new one
// goes, with which prefixes), the sheets' names and numbers.
class WorkbookSheets : public Visitor {
public:
    WorkbookSheets(size_t nMaxSheets, std::vector<std::string>& names) : m_nMax(nMaxSheets), m_names(names) {}

    std::string main, rel;      // the namespaces of the workbook and of its relationships
    bool bWorkbook = false;     // the root is a spreadsheet's workbook
    WorkbookPackage::Anchor list;
    std::string prefix;         // the list's
    std::string relPrefix;      // one bound to the relationships' namespace at the list ("r:"), if any
    bool bTooMany = false;      // more sheets than m_nMax
    std::vector<uint64_t> ids;  // the sheets' numbers within 1 to 4294967295
    uint64_t nMaxId = 0;

    void Start(const std::string& xml, const Tag& t)
    {
        if (t.depth == 0) {
            const std::string p = Prefix(t.name);
            AttributeValue(xml, t, p.empty() ? std::string("xmlns") : "xmlns:" + p.substr(0, p.size() - 1), main);
            bWorkbook = LocalName(t.name) == "workbook" && (main == kTransitional || main == kStrict);
            rel = main == kStrict ? kStrictRel : kTransitionalRel;
            if (bWorkbook)
                m_rootRel = BoundToRel(xml, t, nullptr);
        } else if (t.depth == 1 && bWorkbook && !m_bListSeen && LocalName(t.name) == "sheets") {
            m_bListSeen = m_bInList = true;
            list.name = std::string(t.name);
            list.bEmpty = t.bEmpty;
            prefix = Prefix(t.name);
            // A prefix the list binds itself, else one of the root's that
            // the list does not bind anew.
            std::unordered_set<std::string_view> own;
            const std::vector<std::string_view> listRel = BoundToRel(xml, t, &own);
            if (!listRel.empty()) {
                relPrefix = std::string(listRel.front()) + ":";
            } else {
                for (std::string_view p : m_rootRel)
                    if (!own.count(p)) {
                        relPrefix = std::string(p) + ":";
                        break;
                    }
            }
        } else if (t.depth == 2 && m_bInList && LocalName(t.name) == "sheet") {
            std::string value;
            if (!AttributeValue(xml, t, "name", value))
                return;
            if (m_names.size() >= m_nMax) {
                bTooMany = true;
                return;
            }
            m_names.push_back(value);
            uint64_t n = 0;
            if (AttributeValue(xml, t, "sheetId", value) && SheetNumber(value, n)) {
                ids.push_back(n);
                nMaxId = std::max(nMaxId, n);
            }
        }
    }
    void End(int depth, size_t closeAt)
    {
        if (depth == 1 && m_bInList) {
            m_bInList = false;
            list.bFound = true;
            list.at = closeAt;
        }
    }

private:
    // The prefixes the tag binds to the relationships' namespace, in order
    // (a prefix bound twice by the tag counts by its first binding); every
    // prefix it binds into *pAll.
    std::vector<std::string_view> BoundToRel(const std::string& xml, const Tag& t,
                                             std::unordered_set<std::string_view>* pAll) const
    {
        std::vector<std::string_view> out;
        std::unordered_set<std::string_view> seen;
        std::unordered_set<std::string_view>& all = pAll ? *pAll : seen;
        std::string value;
        ForEachAttribute(xml, t, [&](std::string_view name, size_t at, size_t end) {
            if (name.size() <= 6 || name.compare(0, 6, "xmlns:") != 0 || !all.insert(name.substr(6)).second)
                return true;
            value.clear();
            Resolve(xml, at, end, &value);
            if (value == rel)
                out.push_back(name.substr(6));
            return true;
        });
        return out;
    }

    const size_t m_nMax;
    std::vector<std::string>& m_names;
    std::vector<std::string_view> m_rootRel;  // the root's prefixes bound to the relationships' namespace
    bool m_bListSeen = false, m_bInList = false;
};

// The document properties' titles: the heading pairs (a name and a count
// of titles each) and the titles, of which those of one heading are the
// worksheets' names.
class DocumentTitles : public Visitor {
public:
    explicit DocumentTitles(const std::unordered_set<std::string_view>& sheets) : m_sheets(sheets) {}

    // The pairs in order, up to the first that is not a name and a count.
    struct Pair {
        uint64_t n;
        uint32_t at, end;  // the count's text
        bool bWorksheets;  // the name is "Worksheets"
    };
    std::vector<Pair> pairs;
    // The titles: each one's "<", and whether it is a sheet's name.
    std::vector<uint32_t> titleAt;
    std::vector<bool> titleIsSheet;
    WorkbookPackage::Anchor titles;  // the vector of the titles
    WorkbookPackage::Count size;     // its size attribute

    void Start(const std::string& xml, const Tag& t)
    {
        const std::string_view local = LocalName(t.name);
        switch (t.depth) {
        case 1:
            if (!m_bPairsSeen && local == "HeadingPairs")
                m_bPairsSeen = m_bInPairs = true;
            else if (!m_bTitlesSeen && local == "TitlesOfParts")
                m_bTitlesSeen = m_bInTitles = true;
            break;
        case 2:
            if (m_bInPairs && !m_bPairVectorSeen && local == "vector") {
                m_bPairVectorSeen = m_bInPairVector = true;
            } else if (m_bInTitles && !m_bTitleVectorSeen && local == "vector") {
                m_bTitleVectorSeen = m_bInTitleVector = true;
                titles.name = std::string(t.name);
                titles.bEmpty = t.bEmpty;
                size_t at = 0, end = 0;
                std::string value;
                if (AttributeValue(xml, t, "size", value, &at, &end)) {
                    size.bFound = true;
                    size.at = at;
                    size.end = end;
                }
            }
            break;
        case 3:
            if (m_bInPairVector) {
                m_bInVariant = true;
                m_nVariantChildren = 0;
            } else if (m_bInTitleVector) {
                m_bInTitle = true;
                m_text.clear();
                m_nTitleAt = static_cast<uint32_t>(t.at);
            }
            break;
        case 4:
            if (m_bInVariant && ++m_nVariantChildren == 1) {
                m_bInFirst = true;
                m_bFirstEmpty = t.bEmpty;
                m_bFirstHasChild = false;
                m_nFirstAt = static_cast<uint32_t>(t.contentAt);
                m_text.clear();
            }
            break;
        case 5:
            if (m_bInFirst)
                m_bFirstHasChild = true;
            break;
        default:
            break;
        }
    }
    void End(int depth, size_t closeAt)
    {
        switch (depth) {
        case 1:
            m_bInPairs = m_bInTitles = false;
            break;
        case 2:
            if (m_bInTitleVector) {
                titles.bFound = true;
                titles.at = closeAt;
            }
            m_bInPairVector = m_bInTitleVector = false;
            break;
        case 3:
            if (m_bInVariant)
                EndVariant();
            else if (m_bInTitle) {
                titleAt.push_back(m_nTitleAt);
                titleIsSheet.push_back(m_sheets.count(std::string_view(m_text)) > 0);
            }
            m_bInVariant = m_bInTitle = false;
            break;
        case 4:
            if (m_bInFirst)
                m_nFirstEnd = static_cast<uint32_t>(closeAt);
            m_bInFirst = false;
            break;
        default:
            break;
        }
    }
    bool WantsText(int depth) const { return (depth == 4 && m_bInFirst) || (depth == 3 && m_bInTitle); }
    void Text(const char* p, size_t n)
    {
        if (m_bInTitle)
            m_text.append(p, n);
        else
            m_text.append(p, std::min(n, kShortText + 1 - std::min(kShortText + 1, m_text.size())));
    }

private:
    // A variant of the heading pairs ends: every other one names a
    // heading, the one after it counts its titles.
    void EndVariant()
    {
        if (m_bPairsBroken)
            return;
        const bool bName = m_nVariants++ % 2 == 0;
        if (bName) {
            m_bPairsBroken = m_nVariantChildren == 0;
            m_bWorksheets = m_text == "Worksheets";
            return;
        }
        char* end = nullptr;
        const long n = std::strtol(m_text.c_str(), &end, 10);
        if (m_nVariantChildren != 1 || m_text.empty() || m_text.size() > kShortText || *end || n < 0 ||
            m_bFirstHasChild || m_bFirstEmpty) {
            m_bPairsBroken = true;
            return;
        }
        pairs.push_back({static_cast<uint64_t>(n), m_nFirstAt, m_nFirstEnd, m_bWorksheets});
    }

    const std::unordered_set<std::string_view>& m_sheets;
    bool m_bPairsSeen = false, m_bInPairs = false, m_bPairVectorSeen = false, m_bInPairVector = false;
    bool m_bTitlesSeen = false, m_bInTitles = false, m_bTitleVectorSeen = false, m_bInTitleVector = false;
    bool m_bInVariant = false, m_bInFirst = false, m_bFirstEmpty = false, m_bFirstHasChild = false;
    bool m_bInTitle = false, m_bPairsBroken = false, m_bWorksheets = false;
    size_t m_nVariants = 0, m_nVariantChildren = 0;
    uint32_t m_nFirstAt = 0, m_nFirstEnd = 0, m_nTitleAt = 0;
    std::string m_text;  // of the title, or of the variant's first element (the first kShortText + 1 bytes)
};

}  // namespace

void AppendXmlText(std::string& out, const std::string& s, bool bAttribute)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '\r': out += "&#13;"; continue;
        case '"':
            if (bAttribute) {
                out += "&quot;";
                continue;
            }
            break;
        case '\t':
        case '\n':
            if (bAttribute) {
                out += c == '\t' ? "&#9;" : "&#10;";
                continue;
            }
            break;
        case '_':
            // "_x0041_" as it stands would read as "A".
            if (i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_' &&
                std::all_of(s.begin() + static_cast<long>(i) + 2, s.begin() + static_cast<long>(i) + 6,
                            [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; })) {
                out += "_x005F_";
                continue;
            }
            break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789ABCDEF";
                out += "_x00";
                out += hex[c >> 4];
                out += hex[c & 15];
                out += '_';
                continue;
            }
            break;
        }
        out += static_cast<char>(c);
    }
}


bool WorkbookPackage::Part::Write(const std::function<bool(const char*, size_t)>& take) const
{
    // In pieces of at most a mebibyte, so that a deflater taking them
    // keeps no more than that much room for its output.
    const auto give = [&take](const std::string& s, size_t from, size_t to) {
        for (; from < to;) {
            const size_t n = std::min<size_t>(to - from, 1u << 20);
            if (!take(s.data() + from, n))
                return false;
            from += n;
        }
        return true;
    };
    size_t at = 0;
    for (const Edit& e : edits) {
        if (!give(text, at, e.at) || !give(e.head, 0, e.head.size()) || !give(e.body, 0, e.body.size()) ||
            !give(e.tail, 0, e.tail.size()))
            return false;
        at = e.at + e.n;
    }
    return give(text, at, text.size());
}

WorkbookPackage::Part* WorkbookPackage::Find(const std::string& strName)
{
    for (Part& p : m_lists)
        if (p.name == strName)
            return &p;
    return nullptr;
}

bool WorkbookPackage::IsList(const std::string& strEntry) const
{
    for (const Part& p : m_lists)
        if (p.name == strEntry)
            return true;
    return false;
}

bool WorkbookPackage::AddPart(int nFd, const std::string& strName, bool bNeeded, std::string& strWhy)
{
    const std::string lower = Lower(strName);
    for (const zip::Entry& e : m_dir.entries) {
        if (Lower(e.name) != lower)
            continue;
        if (e.size > kMaxListBytes) {
            strWhy = "the workbook's part " + Shown(e.name) + " inflates to more than " + std::to_string(kMaxListBytes >> 20) +
                     " MiB";
            return false;
        }
        Part p;
        p.name = e.name;
        if (!zip::ReadEntry(nFd, e, p.text, kMaxListBytes)) {
            strWhy = "the workbook's part " + Shown(e.name) + " cannot be read";
            return false;
        }
        m_lists.push_back(std::move(p));
        return true;
    }
    if (bNeeded)
        strWhy = "the workbook has no part " + Shown(strName);
    return !bNeeded;
}

void WorkbookPackage::TakePartName(const std::string& strLower)
{
    const size_t stem = m_strSheetStem.size();
    uint64_t n = 0;
    if (strLower.size() > stem + 4 && strLower.compare(0, stem, m_strSheetStem) == 0 && EndsWith(strLower, ".xml") &&
        PlainNumber(std::string_view(strLower).substr(stem, strLower.size() - stem - 4), n))
        m_partNumbers.push_back(n);
}

uint64_t WorkbookPackage::NextFree(const std::vector<uint64_t>& taken, uint64_t& nNext)
{
    while (std::binary_search(taken.begin(), taken.end(), nNext))
        ++nNext;
    return nNext++;
}

bool WorkbookPackage::ReadLists(size_t nMaxSheets, std::string& strWhy)
{
    Part* types = Find(m_strTypes);
    Part* workbook = Find(m_strWorkbook);
    Part* rels = Find(m_strRels);
    Part* app = m_strApp.empty() ? nullptr : Find(m_strApp);
    std::string why;
    const auto scan = [&](const Part* part, auto& v) {
        if (Scan(part->text, v, why))
            return true;
        strWhy = "the workbook's part " + Shown(part->name) + " does not read: " + why;
        return false;
    };
    // The parts' names a new worksheet's part must not take.
    m_strSheetStem = Lower(FolderOf(m_strWorkbook)) + "worksheets/sheet";
    for (const zip::Entry& e : m_dir.entries)
        TakePartName(Lower(e.name));
    ContentTypes typeList([this](const std::string& lower) { TakePartName(lower); });
    WorkbookSheets sheetList(nMaxSheets, m_sheets);
    WorkbookRelations relList;
    if (!scan(types, typeList) || !scan(workbook, sheetList) || !scan(rels, relList))
        return false;
    std::unordered_set<std::string_view> sheetNames;
    if (app) {
        sheetNames.reserve(m_sheets.size());
        for (const std::string& s : m_sheets)
            sheetNames.insert(s);
    }
    DocumentTitles titleList(sheetNames);
    if (app && !scan(app, titleList))
        return false;

    // The workbook part: its namespace and its list of sheets.
    m_strMain = sheetList.main;
    if (!sheetList.bWorkbook) {
        strWhy = "the workbook part is no spreadsheet's";
        return false;
    }
    m_strRelTypes = sheetList.rel;
    if (!sheetList.list.bFound) {
        strWhy = "the workbook part lists no sheets";
        return false;
    }
    if (sheetList.bTooMany) {
        strWhy = "the workbook part lists more sheets than the archive holds parts";
        return false;
    }
    m_sheetList = sheetList.list;
    m_strSheetPrefix = sheetList.prefix;
    m_strSheetRel = sheetList.relPrefix;
    m_sheetIds = std::move(sheetList.ids);
    m_nMaxSheetId = sheetList.nMaxId;
    m_types = typeList.root;
    m_strTypesPrefix = typeList.prefix;
    m_rels = relList.root;
    m_strRelsPrefix = relList.prefix;
    m_nRelIds = relList.nIds;
    m_relNumbers = std::move(relList.numbers);
    for (std::vector<uint64_t>* numbers : {&m_relNumbers, &m_partNumbers}) {
        std::sort(numbers->begin(), numbers->end());
        numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
    }

    // The document properties' titles: the new sheets go after the titles
    // of the first heading whose titles are all sheets' names (one named
    // "Worksheets" where it has none yet), which counts them too.
    if (app && titleList.titles.bFound) {
        const size_t nTitles = titleList.titleAt.size();
        uint64_t first = 0;
        for (const DocumentTitles::Pair& pair : titleList.pairs) {
            if (pair.n > nTitles - first)
                break;
            const size_t from = static_cast<size_t>(first), next = static_cast<size_t>(first + pair.n);
            bool sheetsOnly = pair.n > 0 || pair.bWorksheets;
            for (size_t k = from; k < next && sheetsOnly; ++k)
                sheetsOnly = titleList.titleIsSheet[k];
            if (!sheetsOnly) {
                first = next;
                continue;
            }
            m_titles = titleList.titles;
            if (next < nTitles)
                m_titles.at = titleList.titleAt[next];
            m_titles.bEmpty = titleList.titles.bEmpty;
            m_strTitlePrefix = Prefix(titleList.titles.name);
            m_titleCount.bFound = true;
            m_titleCount.at = pair.at;
            m_titleCount.end = pair.end;
            m_titleCount.value = pair.n;
            m_titleSize = titleList.size;
            m_titleSize.value = nTitles;
            break;
        }
    }
    return true;
}

bool WorkbookPackage::Read(int nFd, uint64_t nSize, std::string& strWhy)
{
    *this = WorkbookPackage();
    if (!zip::ReadDirectory(nFd, nSize, m_dir, strWhy))
        return false;
    {
        std::unordered_set<std::string> names;
        names.reserve(m_dir.entries.size());
        for (const zip::Entry& e : m_dir.entries)
            if (!names.insert(Lower(e.name)).second) {
                strWhy = "the archive holds " + Shown(e.name) + " twice";
                return false;
            }
    }
    // The package's relationships name the workbook part and the document
    // properties.
    PackageRelations named;
    {
        if (!AddPart(nFd, "_rels/.rels", true, strWhy))
            return false;
        const std::string rootRels = std::move(m_lists.back().text);
        m_lists.pop_back();
        std::string why;
        if (!Scan(rootRels, named, why)) {
            strWhy = "the package's relationships do not read: " + why;
            return false;
        }
    }
    if (named.workbook.empty()) {
        strWhy = "the package names no workbook part";
        return false;
    }
    m_strTypes = "[Content_Types].xml";
    m_strWorkbook = named.workbook;
    m_strRels = RelsOf(m_strWorkbook);
    m_strApp = named.app;
    // Document properties that are one of the other lists are not read
    // (nor written) a second time.
    const std::string app = Lower(m_strApp);
    if (app == Lower(m_strTypes) || app == Lower(m_strWorkbook) || app == Lower(m_strRels))
        m_strApp.clear();
    if (!AddPart(nFd, m_strTypes, true, strWhy) || !AddPart(nFd, m_strWorkbook, true, strWhy) ||
        !AddPart(nFd, m_strRels, true, strWhy) || (!m_strApp.empty() && !AddPart(nFd, m_strApp, false, strWhy)))
        return false;
    // The names as the archive spells them.
    m_strTypes = m_lists[0].name;
    m_strWorkbook = m_lists[1].name;
    m_strRels = m_lists[2].name;
    m_strApp = m_lists.size() > 3 ? m_lists[3].name : std::string();

    // Each sheet is a part of the archive, beside these four.
    const size_t nEntries = m_dir.entries.size();
    return ReadLists(nEntries > 4 ? nEntries - 4 : 0, strWhy);
}

void WorkbookPackage::New()
{
    *this = WorkbookPackage();
    const char head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string types =
        std::string(head) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "</Types>";
    const std::string rootRels =
        std::string(head) + "<Relationships xmlns=\"" + kPackageRel + "\">" +
        "<Relationship Id=\"rId1\" Type=\"" + kTransitionalRel + "/officeDocument\" Target=\"xl/workbook.xml\"/>" +
        "<Relationship Id=\"rId2\" Type=\"" + kTransitionalRel +
        "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";
    const std::string app =
        std::string(head) +
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
        "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
        "</vt:variant><vt:variant><vt:i4>0</vt:i4></vt:variant></vt:vector></HeadingPairs>"
        "<TitlesOfParts><vt:vector size=\"0\" baseType=\"lpstr\"></vt:vector></TitlesOfParts></Properties>";
    const std::string workbook = std::string(head) + "<workbook xmlns=\"" + kTransitional + "\" xmlns:r=\"" +
                                 kTransitionalRel +
                                 "\"><bookViews><workbookView/></bookViews><sheets></sheets></workbook>";
    const std::string rels = std::string(head) + "<Relationships xmlns=\"" + kPackageRel + "\">" +
                             "<Relationship Id=\"rId1\" Type=\"" + kTransitionalRel +
                             "/styles\" Target=\"styles.xml\"/></Relationships>";
    const std::string styles =
        std::string(head) + "<styleSheet xmlns=\"" + kTransitional + "\">" +
        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>";
    m_strTypes = "[Content_Types].xml";
    m_strWorkbook = "xl/workbook.xml";
    m_strRels = "xl/_rels/workbook.xml.rels";
    m_strApp = "docProps/app.xml";
    m_strMain = kTransitional;
    m_strRelTypes = kTransitionalRel;
    for (const auto& p : {std::make_pair(m_strTypes, types), std::make_pair(std::string("_rels/.rels"), rootRels),
                          std::make_pair(m_strApp, app), std::make_pair(m_strWorkbook, workbook),
                          std::make_pair(m_strRels, rels), std::make_pair(std::string("xl/styles.xml"), styles)}) {
        Part part;
        part.name = p.first;
        part.text = p.second;
        part.bNew = true;
        m_lists.push_back(part);
    }
    std::string why;
    ReadLists(SIZE_MAX, why);
}


bool WorkbookPackage::NewSheetId(uint32_t& nId)
{
    // After the largest number, where there is one after it; else the
    // lowest free one.
    uint64_t n = 0;
    if (m_nMaxSheetId < kLastSheetId) {
        n = m_nMaxSheetId + 1;
        m_nMaxSheetId = n;
        m_sheetIds.push_back(n);
    } else {
        if (!m_bSheetIdsSorted) {
            std::sort(m_sheetIds.begin(), m_sheetIds.end());
            m_sheetIds.erase(std::unique(m_sheetIds.begin(), m_sheetIds.end()), m_sheetIds.end());
            m_bSheetIdsSorted = true;
        }
        n = NextFree(m_sheetIds, m_nNextSheetId);
        if (n > kLastSheetId)
            return false;
    }
    nId = static_cast<uint32_t>(n);
    return true;
}

namespace {

// The edit of the part at that place, made with head and tail where the
// part has none there yet.
WorkbookPackage::Part::Edit& EditAt(WorkbookPackage::Part& part, size_t at, size_t n, const std::string& head,
                                    const std::string& tail)
{
    auto it = std::find_if(part.edits.begin(), part.edits.end(),
                           [at](const WorkbookPackage::Part::Edit& e) { return e.at >= at; });
    if (it == part.edits.end() || it->at != at) {
        WorkbookPackage::Part::Edit e;
        e.at = at;
        e.n = n;
        e.head = head;
        e.tail = tail;
        it = part.edits.insert(it, std::move(e));
    }
    return *it;
}

// Puts the text inside the element the anchor is in, after what it holds
// and what was put there before.
void InsertAt(WorkbookPackage::Part& part, const WorkbookPackage::Anchor& a, const std::string& text)
{
    if (a.bEmpty)
        EditAt(part, a.at, 2, ">", "</" + a.name + ">").body += text;
    else
        EditAt(part, a.at, 0, std::string(), std::string()).body += text;
}

// Writes the count anew, counting nAdded more.
void Recount(WorkbookPackage::Part& part, const WorkbookPackage::Count& c, uint64_t nAdded)
{
    EditAt(part, c.at, c.end - c.at, std::string(), std::string()).body = std::to_string(c.value + nAdded);
}

}  // namespace

std::string WorkbookPackage::AddSheet(const std::string& strName, std::string& strWhy)
{
    uint32_t id = 0;
    if (!NewSheetId(id)) {
        strWhy = "no sheet number is free in the workbook";
        return std::string();
    }
    // The part: worksheets/sheetN.xml beside the workbook part, of a number
    // no part has yet.
    m_nNextPart = std::max<uint64_t>(m_nNextPart, m_sheets.size() + 1);
    const std::string target = "worksheets/sheet" + std::to_string(NextFree(m_partNumbers, m_nNextPart)) + ".xml";
    const std::string part = FolderOf(m_strWorkbook) + target;

    // The workbook's relationship to it, of a fresh id.
    m_nNextRel = std::max(m_nNextRel, m_nRelIds + m_nAdded + 1);
    const std::string rid = "rId" + std::to_string(NextFree(m_relNumbers, m_nNextRel));
    std::string text = "<" + m_strRelsPrefix + "Relationship";
    Attr(text, "Id", rid);
    Attr(text, "Type", m_strRelTypes + "/worksheet");
    Attr(text, "Target", target);
    InsertAt(*Find(m_strRels), m_rels, text + "/>");

    // Its content type.
    text = "<" + m_strTypesPrefix + "Override";
    Attr(text, "PartName", "/" + part);
    Attr(text, "ContentType", kSheetType);
    InsertAt(*Find(m_strTypes), m_types, text + "/>");

    // The workbook's sheet.
    text = "<" + m_strSheetPrefix + "sheet";
    Attr(text, "name", strName);
    Attr(text, "sheetId", std::to_string(id));
    if (!m_strSheetRel.empty()) {
        Attr(text, m_strSheetRel + "id", rid);
    } else {
        Attr(text, "xmlns:r", m_strRelTypes);
        Attr(text, "r:id", rid);
    }
    InsertAt(*Find(m_strWorkbook), m_sheetList, text + "/>");
    m_sheets.push_back(strName);
    ++m_nAdded;

    // The document properties' titles: the new sheet after the titles of
    // the heading of the worksheets, which counts one more.
    if (m_titles.bFound) {
        Part& app = *Find(m_strApp);
        text = "<" + m_strTitlePrefix + "lpstr>";
        AppendXmlText(text, strName, false);
        text += "</" + m_strTitlePrefix + "lpstr>";
        InsertAt(app, m_titles, text);
        Recount(app, m_titleCount, m_nAdded);
        if (m_titleSize.bFound)
            Recount(app, m_titleSize, m_nAdded);
    }
    return part;
}

}  // namespace tv
