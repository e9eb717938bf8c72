#include "tvbase/Markup.h"

#include "afx/WinApi.h"
#include "afx/TextUtf8.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Values stay in the tree exactly as they stand in the text (escapes
// included), so that bytes pass through untouched and a text that was only
// read is written back as it came. Whitespace-only text is kept where it is
// an element's whole content, and dropped where it only separates elements.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_declaration | pugi::parse_doctype |
                                 pugi::parse_pi | pugi::parse_comments | pugi::parse_ws_pcdata_single;
constexpr unsigned kFormatFlags = pugi::format_indent | pugi::format_no_escapes;
const char kIndent[] = "\t";

class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : m_out(out) {}
    void write(const void* data, size_t size) override { m_out.append(static_cast<const char*>(data), size); }

private:
    std::string& m_out;
};

bool IsElement(const pugi::xml_node& n) { return n.type() == pugi::node_element; }

bool HasElementChild(const pugi::xml_node& n)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (IsElement(c))
            return true;
    return false;
}

pugi::xml_node FirstElement(const pugi::xml_node& parent)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (IsElement(c))
            return c;
    return pugi::xml_node();
}

pugi::xml_node LastElement(const pugi::xml_node& parent)
{
    for (pugi::xml_node c = parent.last_child(); c; c = c.previous_sibling())
        if (IsElement(c))
            return c;
    return pugi::xml_node();
}

// The next element after `from` (from the parent's first child when `from`
// is null) whose name is szName; any name when szName is null or empty.
pugi::xml_node FindSibling(const pugi::xml_node& parent, const pugi::xml_node& from, const char* szName)
{
    if (!parent)
        return pugi::xml_node();
    bool anyName = !szName || !*szName;
    for (pugi::xml_node c = from ? from.next_sibling() : parent.first_child(); c; c = c.next_sibling())
        if (IsElement(c) && (anyName || std::strcmp(c.name(), szName) == 0))
            return c;
    return pugi::xml_node();
}

// A name that can be written back and read again: exactly what the parser
// reads as a name. It begins with a letter, "_", ":" or a byte of 0x80 and
// above, and goes on with those, digits, "-" and ".".
bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsValidName(const char* szName)
{
    if (!szName || !IsNameStart(static_cast<unsigned char>(*szName)))
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szName) + 1; *p; ++p)
        if (!IsNameStart(*p) && !(*p >= '0' && *p <= '9') && *p != '-' && *p != '.')
            return false;
    return true;
}

std::string Escape(const char* s, bool bAttribute)
{
    std::string out;
    if (!s)
        return out;
    for (; *s; ++s) {
        switch (*s) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (bAttribute)
                out += "&quot;";
            else
                out += '"';
            break;
        default: out += *s; break;
        }
    }
    return out;
}

// The bytes of a numeric character reference in the process code page;
// false when the reference is malformed or GBK cannot hold the character.
bool DecodeCharRef(const std::string& ref, std::string& out)
{
    if (ref.size() < 2 || ref[0] != '#')
        return false;
    bool hex = ref[1] == 'x' || ref[1] == 'X';
    const char* digits = ref.c_str() + (hex ? 2 : 1);
    if (!*digits)
        return false;
    char* end = nullptr;
    unsigned long cp = std::strtoul(digits, &end, hex ? 16 : 10);
    if (*end || *digits == '-' || *digits == '+' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    if (cp < 0x80) {
        out.assign(1, static_cast<char>(cp));
        return true;
    }
    wchar_t w = static_cast<wchar_t>(cp);
    std::string in(reinterpret_cast<const char*>(&w), sizeof w);
    return tv::ConvertCharset("WCHAR_T", "GBK", in, out) && !out.empty();
}

std::string Unescape(const char* s)
{
    std::string out;
    if (!s)
        return out;
    while (*s) {
        const char* semi = *s == '&' ? std::strchr(s, ';') : nullptr;
        if (!semi || semi - s > 12) {
            out += *s++;
            continue;
        }
        std::string name(s + 1, semi);
        std::string decoded;
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (DecodeCharRef(name, decoded))
            out += decoded;
        else
            out.append(s, semi + 1);  // unknown entity: keep it as written
        s = semi + 1;
    }
    return out;
}

// Attribute values are kept as written and always written back in double
// quotes, so a double quote inside a single-quoted value becomes &quot;.
void NormaliseAttributes(pugi::xml_node root)
{
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            if (!std::strchr(a.value(), '"'))
                continue;
            std::string v;
            for (const char* p = a.value(); *p; ++p)
                v += *p == '"' ? std::string("&quot;") : std::string(1, *p);
            a.set_value(v.c_str());
        }
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (IsElement(c))
                stack.push_back(c);
    }
}

pugi::xml_parse_result Parse(pugi::xml_document& doc, const char* text, size_t size)
{
    pugi::xml_parse_result r = doc.load_buffer(text ? text : "", size, kParseFlags, pugi::encoding_utf8);
    NormaliseAttributes(doc);
    return r;
}

std::string DataOf(const pugi::xml_node& n)
{
    std::string out;
    if (!n || HasElementChild(n))
        return out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata)
            out += Unescape(c.value());
        else if (c.type() == pugi::node_cdata)
            out += c.value();
    }
    return out;
}

bool SetDataOf(pugi::xml_node n, const char* szData)
{
    if (!n || HasElementChild(n))
        return false;
    while (n.first_child())
        n.remove_child(n.first_child());
    if (szData && *szData)
        n.append_child(pugi::node_pcdata).set_value(Escape(szData, false).c_str());
    return true;
}

bool SetAttribOf(pugi::xml_node n, const char* szAttrib, const char* szValue)
{
    if (!n || !IsValidName(szAttrib))
        return false;
    pugi::xml_attribute a = n.attribute(szAttrib);
    if (!a)
        a = n.append_attribute(szAttrib);
    return a.set_value(Escape(szValue, true).c_str());
}

CString AttribOf(const pugi::xml_node& n, const char* szAttrib)
{
    if (!n || !szAttrib)
        return CString();
    pugi::xml_attribute a = n.attribute(szAttrib);
    return a ? CString(Unescape(a.value())) : CString();
}

CString SubDocOf(const pugi::xml_node& n)
{
    std::string out;
    if (n) {
        StringWriter w(out);
        n.print(w, kIndent, kFormatFlags, pugi::encoding_utf8);
    }
    return CString(out);
}

// Child indexes from the document down to n, so that a position can be found
// again in a copy of the tree.
std::vector<size_t> PathOf(pugi::xml_node n)
{
    std::vector<size_t> path;
    for (; n && n.parent(); n = n.parent()) {
        size_t i = 0;
        for (pugi::xml_node s = n.previous_sibling(); s; s = s.previous_sibling())
            ++i;
        path.push_back(i);
    }
    return std::vector<size_t>(path.rbegin(), path.rend());
}

pugi::xml_node NodeAt(pugi::xml_node n, const std::vector<size_t>& path)
{
    for (size_t i : path) {
        n = n.first_child();
        for (size_t k = 0; k < i && n; ++k)
            n = n.next_sibling();
    }
    return n;
}

}  // namespace

struct CMarkup::Impl {
    pugi::xml_document doc;
    pugi::xml_node parent;  // an element, or the document node at the top level
    pugi::xml_node pos;     // the main element, null before the first one
    pugi::xml_node child;   // the child element, null before the first one
    bool parsedOk = true;  // the last text set parsed without error
    // The document text: what SetDoc or Load got, or what the tree wrote last.
    mutable std::string text;
    mutable bool textValid = true;

    Impl() { parent = doc; }

    void Changed() { textValid = false; }

    void CopyFrom(const Impl& o)
    {
        doc.reset(o.doc);
        parent = NodeAt(doc, PathOf(o.parent));
        pos = o.pos ? NodeAt(doc, PathOf(o.pos)) : pugi::xml_node();
        child = o.child ? NodeAt(doc, PathOf(o.child)) : pugi::xml_node();
        parsedOk = o.parsedOk;
        text = o.text;
        textValid = o.textValid;
    }
};

CMarkup::CMarkup() : m_p(new Impl) {}

CMarkup::CMarkup(const char* szDoc) : CMarkup() { SetDoc(szDoc); }

CMarkup::CMarkup(const CMarkup& other) : CMarkup() { m_p->CopyFrom(*other.m_p); }

CMarkup& CMarkup::operator=(const CMarkup& other)
{
    if (this != &other)
        m_p->CopyFrom(*other.m_p);
    return *this;
}

CMarkup::~CMarkup() = default;

// ---- whole document ---------------------------------------------------------

bool CMarkup::SetDoc(const char* szDoc)
{
    size_t n = szDoc ? std::strlen(szDoc) : 0;
    pugi::xml_parse_result r = Parse(m_p->doc, szDoc, n);
    // A text without any element parsed fine; IsWellFormed still wants a root.
    m_p->parsedOk = r.status == pugi::status_ok || r.status == pugi::status_no_document_element;
    m_p->text.assign(szDoc ? szDoc : "", n);
    m_p->textValid = true;
    ResetPos();
    return IsWellFormed();
}

CString CMarkup::GetDoc() const
{
    if (!m_p->textValid) {
        m_p->text.clear();
        StringWriter w(m_p->text);
        m_p->doc.save(w, kIndent, kFormatFlags | pugi::format_no_declaration, pugi::encoding_utf8);
        m_p->textValid = true;
    }
    return CString(m_p->text);
}

bool CMarkup::IsWellFormed() const
{
    pugi::xml_node root = FirstElement(m_p->doc);
    return m_p->parsedOk && root && root == LastElement(m_p->doc);
}

bool CMarkup::Load(const char* szFileName)
{
    if (!szFileName)
        return false;
    FILE* f = tv::OpenFile(szFileName, "rb");
    if (!f)
        return false;
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    bool readOk = !std::ferror(f);
    std::fclose(f);
    if (!readOk)
        return false;
    // A NUL byte cannot stand in a text document; what precedes it is taken.
    return SetDoc(bytes.c_str());
}

bool CMarkup::Save(const char* szFileName) const
{
    if (!szFileName)
        return false;
    CString text = GetDoc();
    FILE* f = tv::OpenFile(szFileName, "wb");
    if (!f)
        return false;
    size_t size = static_cast<size_t>(text.GetLength());
    bool ok = std::fwrite(text.GetString(), 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// ---- navigation ---------------------------------------------------------------

bool CMarkup::FindElem(const char* szName)
{
    pugi::xml_node found = FindSibling(m_p->parent, m_p->pos, szName);
    if (!found)
        return false;
    m_p->pos = found;
    m_p->child = pugi::xml_node();
    return true;
}

bool CMarkup::FindChildElem(const char* szName)
{
    if (!m_p->pos && !FindElem())
        return false;
    pugi::xml_node found = FindSibling(m_p->pos, m_p->child, szName);
    if (!found)
        return false;
    m_p->child = found;
    return true;
}

bool CMarkup::IntoElem()
{
    if (!m_p->pos)
        return false;
    m_p->parent = m_p->pos;
    m_p->pos = m_p->child;
    m_p->child = pugi::xml_node();
    return true;
}

bool CMarkup::OutOfElem()
{
    if (m_p->parent.type() != pugi::node_element)
        return false;
    m_p->child = m_p->pos;
    m_p->pos = m_p->parent;
    m_p->parent = m_p->parent.parent();
    return true;
}

void CMarkup::ResetPos()
{
    m_p->parent = m_p->doc;
    m_p->pos = pugi::xml_node();
    m_p->child = pugi::xml_node();
}

void CMarkup::ResetMainPos()
{
    m_p->pos = pugi::xml_node();
    m_p->child = pugi::xml_node();
}

void CMarkup::ResetChildPos() { m_p->child = pugi::xml_node(); }

// ---- reading --------------------------------------------------------------------

CString CMarkup::GetTagName() const { return CString(m_p->pos ? m_p->pos.name() : ""); }

CString CMarkup::GetChildTagName() const { return CString(m_p->child ? m_p->child.name() : ""); }

CString CMarkup::GetData() const { return CString(DataOf(m_p->pos)); }

CString CMarkup::GetChildData() const { return CString(DataOf(m_p->child)); }

CString CMarkup::GetAttrib(const char* szAttrib) const { return AttribOf(m_p->pos, szAttrib); }

CString CMarkup::GetChildAttrib(const char* szAttrib) const { return AttribOf(m_p->child, szAttrib); }

CString CMarkup::GetSubDoc() const { return SubDocOf(m_p->pos); }

CString CMarkup::GetChildSubDoc() const { return SubDocOf(m_p->child); }

// ---- building ---------------------------------------------------------------------

bool CMarkup::AddElem(const char* szName, const char* szData) { return AddNode(szName, szData, false, false); }

bool CMarkup::InsertElem(const char* szName, const char* szData) { return AddNode(szName, szData, true, false); }

bool CMarkup::AddChildElem(const char* szName, const char* szData) { return AddNode(szName, szData, false, true); }

bool CMarkup::InsertChildElem(const char* szName, const char* szData)
{
    return AddNode(szName, szData, true, true);
}

bool CMarkup::AddAttrib(const char* szAttrib, const char* szValue)
{
    if (!SetAttribOf(m_p->pos, szAttrib, szValue))
        return false;
    m_p->Changed();
    return true;
}

bool CMarkup::AddChildAttrib(const char* szAttrib, const char* szValue)
{
    if (!SetAttribOf(m_p->child, szAttrib, szValue))
        return false;
    m_p->Changed();
    return true;
}

bool CMarkup::SetData(const char* szData)
{
    if (!SetDataOf(m_p->pos, szData))
        return false;
    m_p->Changed();
    return true;
}

bool CMarkup::SetChildData(const char* szData)
{
    if (!SetDataOf(m_p->child, szData))
        return false;
    m_p->Changed();
    return true;
}

bool CMarkup::AddSubDoc(const char* szSubDoc) { return AddSubDocNode(szSubDoc, false, false); }

bool CMarkup::InsertSubDoc(const char* szSubDoc) { return AddSubDocNode(szSubDoc, true, false); }

bool CMarkup::AddChildSubDoc(const char* szSubDoc) { return AddSubDocNode(szSubDoc, false, true); }

bool CMarkup::InsertChildSubDoc(const char* szSubDoc) { return AddSubDocNode(szSubDoc, true, true); }

namespace {

// Places a new node below `parent`, next to `at` or, when `at` is null,
// before the first or after the last element below `parent`. `make` is
// called with (parent, where, before) and returns the node it made. Null
// (nothing made) at the top level of a document that has its root already.
template <class Make>
pugi::xml_node PlaceNode(pugi::xml_node parent, pugi::xml_node at, bool bInsert, Make make)
{
    // A document has one root element: nothing goes beside it.
    if (parent.type() == pugi::node_document && FirstElement(parent))
        return pugi::xml_node();
    if (!at)
        at = bInsert ? FirstElement(parent) : LastElement(parent);
    if (!at)
        return make(parent, pugi::xml_node(), false);  // append
    return make(parent, at, bInsert);
}

}  // namespace

bool CMarkup::AddNode(const char* szName, const char* szData, bool bInsert, bool bChild)
{
    if (!IsValidName(szName) || (bChild && !m_p->pos))
        return false;
    pugi::xml_node parent = bChild ? m_p->pos : m_p->parent;
    pugi::xml_node at = bChild ? m_p->child : m_p->pos;
    pugi::xml_node n = PlaceNode(parent, at, bInsert, [](pugi::xml_node p, pugi::xml_node where, bool before) {
        if (!where)
            return p.append_child(pugi::node_element);
        return before ? p.insert_child_before(pugi::node_element, where)
                      : p.insert_child_after(pugi::node_element, where);
    });
    if (!n)
        return false;
    n.set_name(szName);
    if (szData && *szData)
        n.append_child(pugi::node_pcdata).set_value(Escape(szData, false).c_str());
    if (bChild) {
        m_p->child = n;
    } else {
        m_p->pos = n;
        m_p->child = pugi::xml_node();
    }
    m_p->Changed();
    return true;
}

bool CMarkup::AddSubDocNode(const char* szSubDoc, bool bInsert, bool bChild)
{
    if (!szSubDoc || (bChild && !m_p->pos))
        return false;
    pugi::xml_document sub;
    if (Parse(sub, szSubDoc, std::strlen(szSubDoc)).status != pugi::status_ok)
        return false;
    pugi::xml_node proto = FirstElement(sub);
    if (!proto)
        return false;
    pugi::xml_node parent = bChild ? m_p->pos : m_p->parent;
    pugi::xml_node at = bChild ? m_p->child : m_p->pos;
    pugi::xml_node n = PlaceNode(parent, at, bInsert, [&proto](pugi::xml_node p, pugi::xml_node where, bool before) {
        if (!where)
            return p.append_copy(proto);
        return before ? p.insert_copy_before(proto, where) : p.insert_copy_after(proto, where);
    });
    if (!n)
        return false;
    if (bChild) {
        m_p->child = n;
    } else {
        m_p->pos = n;
        m_p->child = pugi::xml_node();
    }
    m_p->Changed();
    return true;
}
