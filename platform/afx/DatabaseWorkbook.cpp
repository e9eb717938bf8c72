#include "afx/DatabaseWorkbook.h"

#include "afx/DataSourceFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace tv {

namespace {

// ---- a scan of an XML part: its elements with their places in the text ------

struct Attribute {
    std::string name;  // as written, prefix included
    std::string value;  // with its references resolved
    size_t valueAt = 0, valueEnd = 0;  // the value's bytes between the quotes
};

struct Element {
    std::string name;  // as written, prefix included
    size_t at = 0;          // its "<"
    size_t contentAt = 0;   // after the start tag
    size_t closeAt = 0;     // the end tag's "<" (the "/>" of an empty element)
    bool bEmpty = false;    // written as <x/>
    int parent = -1;
    std::vector<int> children;
    std::vector<Attribute> attributes;
    std::string text;  // character data directly inside, references resolved
};

std::string LocalName(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string Prefix(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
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

// Character data with its references resolved; false for an unknown one.
bool Resolve(const std::string& xml, size_t from, size_t to, std::string& out)
{
    for (size_t i = from; i < to; ++i) {
        if (xml[i] != '&') {
            out += xml[i];
            continue;
        }
        const size_t semi = xml.find(';', i);
        if (semi == std::string::npos || semi >= to)
            return false;
        const std::string ref = xml.substr(i + 1, semi - i - 1);
        static const struct {
            const char* name;
            char c;
        } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        bool known = false;
        for (const auto& n : named)
            if (ref == n.name) {
                out += n.c;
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
            AppendUtf8(out, c);
        }
        i = semi;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameEnd(char c) { return IsBlank(c) || c == '/' || c == '>' || c == '='; }

// Scans the part; false, with the reason, where it is no XML document the
// lists can be read from (a document type declaration included).
bool Scan(const std::string& xml, std::vector<Element>& out, std::string& why)
{
    out.clear();
    std::vector<int> open;
    bool bRootDone = false;
    size_t i = xml.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const auto fail = [&why](const char* reason) {
        why = reason;
        return false;
    };
    while (i < xml.size()) {
        if (xml[i] != '<') {
            const size_t next = std::min(xml.find('<', i), xml.size());
            if (open.empty()) {
                for (size_t k = i; k < next; ++k)
                    if (!IsBlank(xml[k]))
                        return fail("text outside the root element");
            } else if (!Resolve(xml, i, next, out[static_cast<size_t>(open.back())].text)) {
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
            out[static_cast<size_t>(open.back())].text.append(xml, i + 9, end - i - 9);
            i = end + 3;
        } else if (xml.compare(i, 2, "<?") == 0) {
            const size_t end = xml.find("?>", i + 2);
            if (end == std::string::npos)
                return fail("a processing instruction without its end");
            i = end + 2;
        } else if (xml.compare(i, 2, "<!") == 0) {
            return fail("a document type declaration");
        } else if (xml.compare(i, 2, "</") == 0) {
            size_t k = i + 2;
            while (k < xml.size() && !IsNameEnd(xml[k]))
                ++k;
            const std::string name = xml.substr(i + 2, k - i - 2);
            while (k < xml.size() && IsBlank(xml[k]))
                ++k;
            if (open.empty() || k >= xml.size() || xml[k] != '>' || out[static_cast<size_t>(open.back())].name != name)
                return fail("an end tag out of place");
            out[static_cast<size_t>(open.back())].closeAt = i;
            open.pop_back();
            bRootDone = open.empty();
            i = k + 1;
        } else {
            if (bRootDone)
                return fail("a second root element");
            Element e;
            e.at = i;
            size_t k = i + 1;
            while (k < xml.size() && !IsNameEnd(xml[k]))
                ++k;
            e.name = xml.substr(i + 1, k - i - 1);
            if (e.name.empty())
                return fail("an element without a name");
            for (;;) {
                while (k < xml.size() && IsBlank(xml[k]))
                    ++k;
                if (k >= xml.size())
                    return fail("a start tag without its end");
                if (xml[k] == '>' || xml.compare(k, 2, "/>") == 0)
                    break;
                Attribute a;
                const size_t nameAt = k;
                while (k < xml.size() && !IsNameEnd(xml[k]))
                    ++k;
                a.name = xml.substr(nameAt, k - nameAt);
                while (k < xml.size() && IsBlank(xml[k]))
                    ++k;
                if (a.name.empty() || k >= xml.size() || xml[k] != '=')
                    return fail("an attribute without a value");
                ++k;
                while (k < xml.size() && IsBlank(xml[k]))
                    ++k;
                if (k >= xml.size() || (xml[k] != '"' && xml[k] != '\''))
                    return fail("an attribute without a value");
                const size_t close = xml.find(xml[k], k + 1);
                if (close == std::string::npos)
                    return fail("an attribute without a value");
                a.valueAt = k + 1;
                a.valueEnd = close;
                if (xml.find('<', a.valueAt) < close || !Resolve(xml, a.valueAt, close, a.value))
                    return fail("an attribute of an unreadable value");
                e.attributes.push_back(a);
                k = close + 1;
            }
            e.bEmpty = xml[k] == '/';
            e.contentAt = k + (e.bEmpty ? 2 : 1);
            e.closeAt = k;
            e.parent = open.empty() ? -1 : open.back();
            const int index = static_cast<int>(out.size());
            if (e.parent >= 0)
                out[static_cast<size_t>(e.parent)].children.push_back(index);
            out.push_back(std::move(e));
            if (!out.back().bEmpty)
                open.push_back(index);
            else
                bRootDone = open.empty();
            i = k + (out.back().bEmpty ? 2 : 1);
        }
    }
    if (!open.empty() || out.empty())
        return fail("the document ends before its root element does");
    return true;
}

const Attribute* FindAttribute(const Element& e, const std::string& name)
{
    for (const Attribute& a : e.attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

// The namespace a prefix ("" or "p:") stands for where the element lies.
std::string Namespace(const std::vector<Element>& doc, int index, const std::string& prefix)
{
    const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1);
    for (int i = index; i >= 0; i = doc[static_cast<size_t>(i)].parent)
        if (const Attribute* a = FindAttribute(doc[static_cast<size_t>(i)], attr))
            return a->value;
    return std::string();
}

// The prefix ("" or "p:") that stands for the namespace where the element
// lies; false when none does.
bool PrefixOf(const std::vector<Element>& doc, int index, const std::string& ns, std::string& prefix)
{
    for (int i = index; i >= 0; i = doc[static_cast<size_t>(i)].parent)
        for (const Attribute& a : doc[static_cast<size_t>(i)].attributes)
            if (a.value == ns && (a.name == "xmlns" || a.name.compare(0, 6, "xmlns:") == 0)) {
                prefix = a.name == "xmlns" ? std::string() : a.name.substr(6) + ":";
                if (Namespace(doc, index, prefix) == ns)
                    return true;
            }
    return false;
}

// The first child of that local name.
int Child(const std::vector<Element>& doc, int index, const char* local)
{
    for (int c : doc[static_cast<size_t>(index)].children)
        if (LocalName(doc[static_cast<size_t>(c)].name) == local)
            return c;
    return -1;
}

// Puts the text inside the element after what it holds.
void InsertInto(std::string& xml, const Element& e, const std::string& text)
{
    if (e.bEmpty)
        xml.replace(e.closeAt, 2, ">" + text + "</" + e.name + ">");
    else
        xml.insert(e.closeAt, text);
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

// The relationships part of a part.
std::string RelsOf(const std::string& part)
{
    const size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    return folder + "_rels/" + part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
}

const char kTransitional[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kStrict[] = "http://purl.oclc.org/ooxml/spreadsheetml/main";
const char kTransitionalRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kStrictRel[] = "http://purl.oclc.org/ooxml/officeDocument/relationships";
const char kSheetType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
const char kPackageRel[] = "http://schemas.openxmlformats.org/package/2006/relationships";
// No list part of a workbook comes near this.
const size_t kMaxList = 64u << 20;

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void Attr(std::string& out, const char* name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    AppendXmlText(out, value, true);
    out += '"';
}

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
    for (const zip::Entry& e : m_dir.entries) {
        if (Lower(e.name) != Lower(strName))
            continue;
        Part p;
        p.name = e.name;
        if (!zip::ReadEntry(nFd, e, p.text, kMaxList)) {
            strWhy = "the workbook's part " + e.name + " cannot be read";
            return false;
        }
        m_lists.push_back(std::move(p));
        return true;
    }
    if (bNeeded)
        strWhy = "the workbook has no part " + strName;
    return !bNeeded;
}

bool WorkbookPackage::Read(int nFd, uint64_t nSize, std::string& strWhy)
{
    *this = WorkbookPackage();
    if (!zip::ReadDirectory(nFd, nSize, m_dir, strWhy))
        return false;
    for (const zip::Entry& e : m_dir.entries) {
        if (!m_parts.insert(Lower(e.name)).second) {
            strWhy = "the archive holds " + e.name + " twice";
            return false;
        }
    }
    // The package's relationships name the workbook part and the document
    // properties.
    std::string why;
    std::vector<Element> doc;
    std::string rootRels;
    {
        if (!AddPart(nFd, "_rels/.rels", true, strWhy))
            return false;
        rootRels = m_lists.back().text;
        m_lists.pop_back();
        if (!Scan(rootRels, doc, why)) {
            strWhy = "the package's relationships do not read: " + why;
            return false;
        }
    }
    for (int c : doc[0].children) {
        const Element& r = doc[static_cast<size_t>(c)];
        const Attribute* type = FindAttribute(r, "Type");
        const Attribute* target = FindAttribute(r, "Target");
        const Attribute* mode = FindAttribute(r, "TargetMode");
        if (LocalName(r.name) != "Relationship" || !type || !target || (mode && mode->value == "External"))
            continue;
        if (m_strWorkbook.empty() && EndsWith(type->value, "/officeDocument"))
            m_strWorkbook = ResolveTarget("", target->value);
        else if (m_strApp.empty() && EndsWith(type->value, "/extended-properties"))
            m_strApp = ResolveTarget("", target->value);
    }
    if (m_strWorkbook.empty()) {
        strWhy = "the package names no workbook part";
        return false;
    }
    m_strTypes = "[Content_Types].xml";
    m_strRels = RelsOf(m_strWorkbook);
    if (!AddPart(nFd, m_strTypes, true, strWhy) || !AddPart(nFd, m_strWorkbook, true, strWhy) ||
        !AddPart(nFd, m_strRels, true, strWhy) || (!m_strApp.empty() && !AddPart(nFd, m_strApp, false, strWhy)))
        return false;
    // The names as the archive spells them.
    m_strTypes = m_lists[0].name;
    m_strWorkbook = m_lists[1].name;
    m_strRels = m_lists[2].name;
    m_strApp = m_lists.size() > 3 ? m_lists[3].name : std::string();

    for (const Part& p : m_lists)
        if (!Scan(p.text, doc, why)) {
            strWhy = "the workbook's part " + p.name + " does not read: " + why;
            return false;
        }
    // The workbook part: its namespace, its sheets and their numbers.
    Scan(m_lists[1].text, doc, why);
    m_strMain = Namespace(doc, 0, Prefix(doc[0].name));
    if (LocalName(doc[0].name) != "workbook" || (m_strMain != kTransitional && m_strMain != kStrict)) {
        strWhy = "the workbook part is no spreadsheet's";
        return false;
    }
    m_strRelTypes = m_strMain == kStrict ? kStrictRel : kTransitionalRel;
    const int sheets = Child(doc, 0, "sheets");
    if (sheets < 0) {
        strWhy = "the workbook part lists no sheets";
        return false;
    }
    for (int c : doc[static_cast<size_t>(sheets)].children) {
        const Element& s = doc[static_cast<size_t>(c)];
        const Attribute* name = FindAttribute(s, "name");
        const Attribute* id = FindAttribute(s, "sheetId");
        if (LocalName(s.name) != "sheet" || !name)
            continue;
        m_sheets.push_back(name->value);
        if (id)
            m_nLastSheetId = std::max(m_nLastSheetId, std::strtol(id->value.c_str(), nullptr, 10));
    }
    // Parts the content types name without the archive holding them are
    // taken too.
    Scan(m_lists[0].text, doc, why);
    for (int c : doc[0].children)
        if (const Attribute* part = FindAttribute(doc[static_cast<size_t>(c)], "PartName"))
            m_parts.insert(Lower(ResolveTarget("", part->value)));
    return true;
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
        m_parts.insert(Lower(p.first));
    }
}

std::string WorkbookPackage::AddSheet(const std::string& strName)
{
    std::string why;
    std::vector<Element> doc;
    // The part: worksheets/sheetN.xml beside the workbook part, of a number
    // no part has yet.
    const size_t slash = m_strWorkbook.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_strWorkbook.substr(0, slash + 1);
    std::string part, target;
    for (long n = static_cast<long>(m_sheets.size()) + 1;; ++n) {
        target = "worksheets/sheet" + std::to_string(n) + ".xml";
        part = folder + target;
        if (!m_parts.count(Lower(part)))
            break;
    }
    m_parts.insert(Lower(part));

    // The workbook's relationship to it, of a fresh id.
    Part* rels = Find(m_strRels);
    Scan(rels->text, doc, why);
    std::vector<std::string> ids;
    for (int c : doc[0].children)
        if (const Attribute* id = FindAttribute(doc[static_cast<size_t>(c)], "Id"))
            ids.push_back(id->value);
    std::string rid;
    for (size_t n = ids.size() + 1;; ++n) {
        rid = "rId" + std::to_string(n);
        if (std::find(ids.begin(), ids.end(), rid) == ids.end())
            break;
    }
    std::string text = "<" + Prefix(doc[0].name) + "Relationship";
    Attr(text, "Id", rid);
    Attr(text, "Type", m_strRelTypes + "/worksheet");
    Attr(text, "Target", target);
    InsertInto(rels->text, doc[0], text + "/>");

    // Its content type.
    Part* types = Find(m_strTypes);
    Scan(types->text, doc, why);
    text = "<" + Prefix(doc[0].name) + "Override";
    Attr(text, "PartName", "/" + part);
    Attr(text, "ContentType", kSheetType);
    InsertInto(types->text, doc[0], text + "/>");

    // The workbook's sheet, numbered after the last one.
    Part* workbook = Find(m_strWorkbook);
    Scan(workbook->text, doc, why);
    const int sheets = Child(doc, 0, "sheets");
    const Element& list = doc[static_cast<size_t>(sheets)];
    text = "<" + Prefix(list.name) + "sheet";
    Attr(text, "name", strName);
    Attr(text, "sheetId", std::to_string(++m_nLastSheetId));
    std::string r;
    if (PrefixOf(doc, sheets, m_strRelTypes, r) && !r.empty()) {
        Attr(text, (r + "id").c_str(), rid);
    } else {
        Attr(text, "xmlns:r", m_strRelTypes);
        Attr(text, "r:id", rid);
    }
    InsertInto(workbook->text, list, text + "/>");
    m_sheets.push_back(strName);

    // The document properties' titles: the new sheet goes after the titles
    // of the heading that lists the worksheets, which counts one more.
    Part* app = m_strApp.empty() ? nullptr : Find(m_strApp);
    if (app && Scan(app->text, doc, why)) {
        const int pairs = Child(doc, 0, "HeadingPairs"), titles = Child(doc, 0, "TitlesOfParts");
        const int pairVector = pairs < 0 ? -1 : Child(doc, pairs, "vector");
        const int titleVector = titles < 0 ? -1 : Child(doc, titles, "vector");
        if (pairVector >= 0 && titleVector >= 0) {
            const std::vector<int>& heads = doc[static_cast<size_t>(pairVector)].children;
            const std::vector<int>& names = doc[static_cast<size_t>(titleVector)].children;
            size_t first = 0;
            for (size_t h = 0; h + 1 < heads.size(); h += 2) {
                const Element& nameVariant = doc[static_cast<size_t>(heads[h])];
                const Element& countVariant = doc[static_cast<size_t>(heads[h + 1])];
                if (nameVariant.children.empty() || countVariant.children.size() != 1)
                    break;
                const Element& heading = doc[static_cast<size_t>(nameVariant.children[0])];
                const Element& count = doc[static_cast<size_t>(countVariant.children[0])];
                char* end = nullptr;
                const long n = std::strtol(count.text.c_str(), &end, 10);
                if (count.text.empty() || *end || n < 0 || first + static_cast<size_t>(n) > names.size() ||
                    count.children.size() != 0 || count.bEmpty)
                    break;
                bool sheetsOnly = n > 0 || heading.text == "Worksheets";
                for (size_t k = first; k < first + static_cast<size_t>(n) && sheetsOnly; ++k)
                    sheetsOnly = std::find(m_sheets.begin(), m_sheets.end() - 1,
                                           doc[static_cast<size_t>(names[k])].text) != m_sheets.end() - 1;
                if (!sheetsOnly) {
                    first += static_cast<size_t>(n);
                    continue;
                }
                const Element& vector = doc[static_cast<size_t>(titleVector)];
                std::string title = "<" + Prefix(vector.name) + "lpstr>";
                AppendXmlText(title, strName, false);
                title += "</" + Prefix(vector.name) + "lpstr>";
                // The edits, made back to front so that the places found
                // stay good: the title, the vector's size, the count.
                struct Edit {
                    size_t at, n;
                    std::string text;
                };
                std::vector<Edit> edits;
                const size_t next = first + static_cast<size_t>(n);
                if (vector.bEmpty)
                    edits.push_back({vector.closeAt, 2, ">" + title + "</" + vector.name + ">"});
                else
                    edits.push_back(
                        {next < names.size() ? doc[static_cast<size_t>(names[next])].at : vector.closeAt, 0, title});
                if (const Attribute* size = FindAttribute(vector, "size"))
                    edits.push_back({size->valueAt, size->valueEnd - size->valueAt, std::to_string(names.size() + 1)});
                edits.push_back({count.contentAt, count.closeAt - count.contentAt, std::to_string(n + 1)});
                std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
                for (const Edit& e : edits)
                    app->text.replace(e.at, e.n, e.text);
                break;
            }
        }
    }
    return part;
}

}  // namespace tv
