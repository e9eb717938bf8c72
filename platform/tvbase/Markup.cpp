#include "tvbase/Markup.h"

#include "afx/WinApi.h"
#include "afx/TextUtf8.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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
// above, and goes on with those, digits, "-" and "." and with the trail bytes
// of GBK characters: a lead byte (0x81-0xFE) and the byte after it that is a
// trail byte (0x40-0x7E, 0x80-0xFE) are one character, even where the trail
// byte is an ASCII mark such as '}' (題 is EE 7D) or '`' (ー is A9 60).
bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// A GBK character of two bytes stands at p (p[1] may be the terminating NUL).
bool IsDoubleByte(const unsigned char* p) { return IsLeadByte(p[0]) && IsTrailByte(p[1]); }

bool IsValidName(const char* szName)
{
    if (!szName || !IsNameStart(static_cast<unsigned char>(*szName)))
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szName); *p;) {
        if (IsDoubleByte(p))
            p += 2;
        else if (IsNameChar(*p))
            ++p;
        else
            return false;
    }
    return true;
}

// pugixml reads a name byte by byte and ends it at the first byte that is no
// name character, so a GBK character whose trail byte is an ASCII mark cuts
// the name (and the text is refused). A text that does not parse is read a
// second time with its names coded: each such trail byte M becomes the pair
// 0xFF, M | 0x80, and a 0xFF byte (never part of GBK, but of other charsets)
// becomes 0xFF 0xFF, so that every name is made of name bytes only. The names
// in the tree are decoded afterwards: the tree, and everything written from
// it, holds the names as they stand in the text. Only the names of start and
// end tags and of attributes are coded; the scan that finds them follows the
// parser's own reading of the markup (comments, CDATA, processing
// instructions, the document type), and the rest of the text is copied as it
// is. Where the parser stops at a fault, what the scan does after it does not
// matter.
const char kNameEscape = '\xFF';

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class NameCoder {
public:
    NameCoder(const char* text, size_t size) : m_text(text, size), m_t(m_text) {}

    // The coded text; false when no name held a trail byte to code, so that
    // the text reads the same without the coding.
    bool Code(std::string& out)
    {
        m_out = &out;
        out.clear();
        out.reserve(m_t.size() + m_t.size() / 16);
        while (m_i < m_t.size()) {
            const size_t lt = m_t.find('<', m_i);
            if (lt == std::string::npos)
                break;
            CopyTo(lt + 1);
            if (!Markup())
                break;
        }
        CopyTo(m_t.size());  // after a fault, the rest as it stands
        return m_coded;
    }

private:
    unsigned char At(size_t k) const { return k < m_t.size() ? static_cast<unsigned char>(m_t[k]) : 0; }

    void CopyTo(size_t end)
    {
        m_out->append(m_text.data() + m_i, end - m_i);
        m_i = end;
    }

    void SkipSpace()
    {
        size_t k = m_i;
        while (IsSpace(At(k)))
            ++k;
        CopyTo(k);
    }

    // Copies what follows "<" up to the end of its markup; false at a fault.
    bool Markup()
    {
        const unsigned char c = At(m_i);
        if (IsNameStart(c)) {
            CodeName();
            if (IsSpace(At(m_i)))
                return Attributes(true);
            return TagEnd();
        }
        if (c == '/') {
            // The end tag: its name, then blanks and ">" as text.
            CopyTo(m_i + 1);
            CodeName();
            return true;
        }
        if (c == '?')
            return Question();
        if (c != '!')
            return false;
        if (At(m_i + 1) == '-' && At(m_i + 2) == '-')
            return CopyPast(m_i + 3, "-->");
        if (m_t.compare(m_i, 8, "![CDATA[") == 0)
            return CopyPast(m_i + 8, "]]>");
        if (m_t.compare(m_i, 8, "!DOCTYPE") == 0)
            return Doctype();
        return false;
    }

    bool CopyPast(size_t from, const char* end)
    {
        const size_t at = m_t.find(end, from);
        if (at == std::string::npos)
            return false;
        CopyTo(at + std::strlen(end));
        return true;
    }

    // Copies the name at the position with its trail bytes coded.
    void CodeName()
    {
        std::string& out = *m_out;
        while (m_i < m_t.size()) {
            const unsigned char c = At(m_i);
            const unsigned char trail = At(m_i + 1);
            if (IsLeadByte(c) && IsTrailByte(trail)) {
                out += static_cast<char>(c);
                if (IsNameChar(trail)) {
                    out += static_cast<char>(trail);
                } else {
                    out += kNameEscape;
                    out += static_cast<char>(trail | 0x80);
                    m_coded = true;
                }
                m_i += 2;
            } else if (c == static_cast<unsigned char>(kNameEscape)) {
                out += kNameEscape;
                out += kNameEscape;
                ++m_i;
            } else if (IsNameChar(c)) {
                out += static_cast<char>(c);
                ++m_i;
            } else {
                break;
            }
        }
    }

    // A processing instruction, or the declaration. The parser reads the
    // declaration "<?xml" as a start tag: its "?>" becomes "/>" and its
    // attributes are read as those of an element (their names are left as
    // they are).
    bool Question()
    {
        const size_t target = m_i + 1;
        if (!IsNameStart(At(target)))
            return false;
        size_t end = target;
        while (IsNameChar(At(end)))
            ++end;
        const bool bDeclaration = end - target == 3 && (At(target) | ' ') == 'x' && (At(target + 1) | ' ') == 'm' &&
                                  (At(target + 2) | ' ') == 'l';
        if (!bDeclaration || !IsSpace(At(end)))
            return CopyPast(target, "?>");
        size_t value = end;
        while (IsSpace(At(value)))
            ++value;
        const size_t close = m_t.find("?>", value);
        if (close == std::string::npos)
            return false;
        m_t[close] = '/';
        CopyTo(value);
        return Attributes(false);
    }

    // The end of a start tag right after its name: ">" or "/>".
    bool TagEnd()
    {
        if (At(m_i) == '>') {
            CopyTo(m_i + 1);
            return true;
        }
        if (At(m_i) == '/' && At(m_i + 1) == '>') {
            CopyTo(m_i + 2);
            return true;
        }
        return false;
    }

    // The attributes of a start tag, and its end.
    bool Attributes(bool bCodeNames)
    {
        while (true) {
            SkipSpace();
            if (!IsNameStart(At(m_i)))
                return TagEnd();
            if (bCodeNames) {
                CodeName();
            } else {
                size_t end = m_i;
                while (IsNameChar(At(end)))
                    ++end;
                CopyTo(end);
            }
            SkipSpace();
            if (At(m_i) != '=')
                return false;
            CopyTo(m_i + 1);
            SkipSpace();
            const unsigned char quote = At(m_i);
            if (quote != '"' && quote != '\'')
                return false;
            const size_t close = m_t.find(static_cast<char>(quote), m_i + 1);
            if (close == std::string::npos)
                return false;
            CopyTo(close + 1);
            // A name right after the value is a fault.
            if (IsNameStart(At(m_i)))
                return false;
        }
    }

    // "<!DOCTYPE" up to its closing ">", with nested declarations, quoted
    // texts, comments, processing instructions and ignored sections skipped
    // as the parser skips them.
    bool Doctype()
    {
        size_t k = m_i + 1;
        size_t depth = 0;
        while (k < m_t.size()) {
            const unsigned char c = At(k);
            if (c == '<' && At(k + 1) == '!' && At(k + 2) != '-') {
                if (At(k + 2) == '[') {
                    k = IgnoredSectionEnd(k);
                    if (k == std::string::npos)
                        return false;
                } else {
                    k += 2;
                    ++depth;
                }
            } else if (c == '"' || c == '\'') {
                const size_t close = m_t.find(static_cast<char>(c), k + 1);
                if (close == std::string::npos)
                    return false;
                k = close + 1;
            } else if (c == '<') {
                // "<?...?>" or "<!--...-->"; any other "<" is a fault.
                const bool bPi = At(k + 1) == '?';
                if (!bPi && (At(k + 1) != '!' || At(k + 3) != '-'))
                    return false;
                const char* end = bPi ? "?>" : "-->";
                const size_t close = m_t.find(end, k + (bPi ? 2 : 4));
                if (close == std::string::npos)
                    return false;
                k = close + std::strlen(end);
            } else if (c == '>') {
                if (depth == 0) {
                    CopyTo(k + 1);
                    return true;
                }
                --depth;
                ++k;
            } else {
                ++k;
            }
        }
        return false;
    }

    // The position after the "]]>" that closes the section "<![" at k.
    size_t IgnoredSectionEnd(size_t k) const
    {
        size_t depth = 0;
        for (k += 3; k < m_t.size();) {
            if (At(k) == '<' && At(k + 1) == '!' && At(k + 2) == '[') {
                k += 3;
                ++depth;
            } else if (At(k) == ']' && At(k + 1) == ']' && At(k + 2) == '>') {
                k += 3;
                if (depth == 0)
                    return k;
                --depth;
            } else {
                ++k;
            }
        }
        return std::string::npos;
    }

    // The text as given, copied to the output, and as the parser reads it.
    std::string_view m_text;
    std::string m_t;
    size_t m_i = 0;
    std::string* m_out = nullptr;
    bool m_coded = false;
};

// A name as it stood in the text before NameCoder coded it.
std::string DecodeName(const char* s)
{
    std::string out;
    for (; *s; ++s) {
        if (*s != kNameEscape) {
            out += *s;
        } else if (s[1]) {
            ++s;
            out += *s == kNameEscape ? kNameEscape : static_cast<char>(*s & 0x7F);
        }
        // A name cut at the end of a faulty text may end in the escape.
    }
    return out;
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
// bDecodeNames: the text was read with its names coded.
void NormaliseAttributes(pugi::xml_node root, bool bDecodeNames)
{
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        if (bDecodeNames && IsElement(n) && std::strchr(n.name(), kNameEscape))
            n.set_name(DecodeName(n.name()).c_str());
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            if (bDecodeNames && std::strchr(a.name(), kNameEscape))
                a.set_name(DecodeName(a.name()).c_str());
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
    if (!text)
        text = "";
    pugi::xml_parse_result r = doc.load_buffer(text, size, kParseFlags, pugi::encoding_utf8);
    bool bCoded = false;
    std::string coded;
    if (r.status != pugi::status_ok && r.status != pugi::status_no_document_element &&
        NameCoder(text, size).Code(coded)) {
        r = doc.load_buffer(coded.data(), coded.size(), kParseFlags, pugi::encoding_utf8);
        bCoded = true;
    }
    NormaliseAttributes(doc, bCoded);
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
