#include "engines/sqlite/TvSqliteFilterShape.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace tv {
namespace sqlite {

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The bytes SQLite takes into a bare name (bytes from 0x80 on included).
bool IsNameStart(unsigned char c) { return IsAlpha(c) || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == '$'; }

bool SameWordNoCase(const std::string& s, size_t at, size_t n, const char* word)
{
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= n)
            return false;
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return i == n;
}

enum class Tok { End, Name, Number, Text, LParen, RParen, Comma, Dot, Op, Or, And, In, Minus, Bad };

struct Token {
    Tok kind = Tok::Bad;
    size_t begin = 0;
    size_t end = 0;
    std::string name;    // Name: the name, unquoted
    int64_t number = 0;  // Number
    std::string text;    // Text: the bytes between the quotes
    bool bEquality = false;  // Op: "=" or "=="
};

class Lexer {
public:
    explicit Lexer(const std::string& s) : m_s(s) {}

    Token Next()
    {
        while (m_at < m_s.size() && IsBlank(static_cast<unsigned char>(m_s[m_at])))
            ++m_at;
        Token t;
        t.begin = m_at;
        if (m_at >= m_s.size()) {
            t.kind = Tok::End;
            t.end = m_at;
            return t;
        }
        const unsigned char c = static_cast<unsigned char>(m_s[m_at]);
        if (IsNameStart(c)) {
            size_t e = m_at + 1;
            while (e < m_s.size() && IsNameChar(static_cast<unsigned char>(m_s[e])))
                ++e;
            const size_t n = e - m_at;
            if (SameWordNoCase(m_s, m_at, n, "or"))
                t.kind = Tok::Or;
            else if (SameWordNoCase(m_s, m_at, n, "and"))
                t.kind = Tok::And;
            else if (SameWordNoCase(m_s, m_at, n, "in"))
                t.kind = Tok::In;
            else if (sqlite3_keyword_check(m_s.data() + m_at, static_cast<int>(n)))
                t.kind = Tok::Bad;  // another keyword: not a name here
            else {
                t.kind = Tok::Name;
                t.name.assign(m_s, m_at, n);
            }
            m_at = e;
        } else if (c == '"') {
            t.kind = Quoted('"', t.name) ? Tok::Name : Tok::Bad;
        } else if (c == '\'') {
            t.kind = Quoted('\'', t.text) ? Tok::Text : Tok::Bad;
        } else if (IsDigit(c)) {
            size_t e = m_at;
            while (e < m_s.size() && IsDigit(static_cast<unsigned char>(m_s[e])))
                ++e;
            // A real number, a hexadecimal one or digits run into a name are
            // left to SQLite; so are integers that may not fit 64 bits.
            const bool more = e < m_s.size() && (IsNameChar(static_cast<unsigned char>(m_s[e])) || m_s[e] == '.');
            if (more || e - m_at > 18) {
                t.kind = Tok::Bad;
            } else {
                t.kind = Tok::Number;
                int64_t v = 0;
                for (size_t k = m_at; k < e; ++k)
                    v = v * 10 + (m_s[k] - '0');
                t.number = v;
            }
            m_at = e;
        } else {
            const char d = m_at + 1 < m_s.size() ? m_s[m_at + 1] : '\0';
            size_t n = 1;
            switch (c) {
            case '(': t.kind = Tok::LParen; break;
            case ')': t.kind = Tok::RParen; break;
            case ',': t.kind = Tok::Comma; break;
            case '.': t.kind = IsDigit(static_cast<unsigned char>(d)) ? Tok::Bad : Tok::Dot; break;
            case '-': t.kind = d == '-' ? Tok::Bad : Tok::Minus; break;  // "--" starts a comment
            case '=':
                t.kind = Tok::Op;
                t.bEquality = true;
                n = d == '=' ? 2 : 1;
                break;
            case '<':
                t.kind = Tok::Op;
                n = (d == '=' || d == '>') ? 2 : 1;
                if (d == '<')
                    t.kind = Tok::Bad;  // a shift
                break;
            case '>':
                t.kind = Tok::Op;
                n = d == '=' ? 2 : 1;
                if (d == '>')
                    t.kind = Tok::Bad;
                break;
            case '!':
                t.kind = d == '=' ? Tok::Op : Tok::Bad;
                n = 2;
                break;
            default: t.kind = Tok::Bad; break;
            }
            m_at += n;
        }
        t.end = m_at;
        return t;
    }

private:
    // The quoted token at m_at (quote q, doubled inside) into out, unquoted;
    // m_at past it. False when the text ends before the closing quote, and
    // at a NUL byte: SQLite's reading of a quoted token stops there, so it
    // refuses the text.
    bool Quoted(char q, std::string& out)
    {
        size_t e = m_at + 1;
        bool closed = false;
        while (e < m_s.size()) {
            if (m_s[e] == '\0')
                break;
            if (m_s[e] == q) {
                if (e + 1 < m_s.size() && m_s[e + 1] == q) {
                    out += q;
                    e += 2;
                    continue;
                }
                closed = true;
                ++e;
                break;
            }
            out += m_s[e++];
        }
        m_at = e;
        return closed;
    }

    const std::string& m_s;
    size_t m_at = 0;
};

// What a part of the filter tells about the index that would answer it.
struct Plan {
    bool bIndexable = false;
    std::vector<FilterShape::KeyField> keys;
};

class Parser {
public:
    Parser(const std::string& s, int nFirst, size_t nMax, size_t nMaxList)
        : m_s(s), m_lex(s), m_first(nFirst), m_next(nFirst), m_max(nMax), m_maxList(std::max(nMax, nMaxList))
    {
        m_tok = m_lex.Next();
    }

    bool Run(FilterShape& out)
    {
        Plan plan;
        if (!Filter(plan) || m_tok.kind != Tok::End)
            return false;
        out.nLiterals = m_count;
        out.keys = plan.bIndexable ? plan.keys : std::vector<FilterShape::KeyField>();
        out.strText.Empty();
        out.values.clear();
        out.parts.clear();
        if (m_count > m_max) {
            // A single list of more values is bound as a list of a length
            // of a few steps (a power of two), the last value repeated: the
            // same records come in the same order, and lists of many lengths
            // share a few statements. Other filters with more values run as
            // they stand.
            if (m_primaries != 1 || m_lists != 1 || m_count > m_maxList)
                return true;
            size_t n = 128;
            while (n < m_count)
                n *= 2;
            std::string text(m_s, 0, m_literals.front().begin);
            for (size_t k = 0; k < n; ++k) {
                text += k ? ",?" : "?";
                text += std::to_string(m_first + static_cast<int>(k));
            }
            text.append(m_s, m_literals.back().end, std::string::npos);
            out.strText = CString(text);
            out.values.reserve(n);
            for (const Literal& l : m_literals)
                out.values.push_back(l.value);
            out.values.resize(n, m_literals.back().value);
            return true;
        }
        // The text with every literal replaced by its parameter.
        std::string text;
        size_t at = 0;
        for (const Literal& l : m_literals) {
            text.append(m_s, at, l.begin - at);
            text += "?" + std::to_string(l.number);
            at = l.end;
        }
        text.append(m_s, at, std::string::npos);
        out.strText = CString(text);
        for (const Literal& l : m_literals)
            out.values.push_back(l.value);
        // The parts around integer literals. A literal ends before a byte
        // that cannot continue a number, and a part after it starts with
        // that byte: an integer read up to the next part ends there too.
        bool integers = true;
        for (const Literal& l : m_literals)
            integers = integers && l.value.kind == Value::Integer;
        if (integers) {
            at = 0;
            for (const Literal& l : m_literals) {
                out.parts.emplace_back(m_s, at, l.begin - at);
                at = l.end;
            }
            out.parts.emplace_back(m_s, at, std::string::npos);
        }
        return true;
    }

private:
    struct Literal {
        size_t begin, end;
        int number;
        Value value;
    };

    void Advance() { m_tok = m_lex.Next(); }

    bool Filter(Plan& plan)
    {
        Plan first;
        if (!Conjunct(first))
            return false;
        plan = first;
        while (m_tok.kind == Tok::Or) {
            Advance();
            Plan next;
            if (!Conjunct(next))
                return false;
            // Every branch of a disjunction needs its index.
            plan.bIndexable = plan.bIndexable && next.bIndexable;
            plan.keys.insert(plan.keys.end(), next.keys.begin(), next.keys.end());
        }
        return true;
    }

    bool Conjunct(Plan& plan)
    {
        if (!Primary(plan))
            return false;
        while (m_tok.kind == Tok::And) {
            Advance();
            Plan next;
            if (!Primary(next))
                return false;
            // One indexed branch of a conjunction is enough.
            if (!plan.bIndexable && next.bIndexable)
                plan = next;
        }
        return true;
    }

    bool Primary(Plan& plan)
    {
        if (m_tok.kind == Tok::LParen) {
            Advance();
            if (!Filter(plan) || m_tok.kind != Tok::RParen)
                return false;
            Advance();
            return true;
        }
        FilterShape::KeyField key;
        if (!Column(key))
            return false;
        plan = Plan();
        ++m_primaries;
        if (m_tok.kind == Tok::Op) {
            const bool eq = m_tok.bEquality;
            Advance();
            if (!LiteralValue())
                return false;
            if (eq) {
                plan.bIndexable = true;
                plan.keys.push_back(key);
            }
            return true;
        }
        if (m_tok.kind != Tok::In)
            return false;
        ++m_lists;
        Advance();
        if (m_tok.kind != Tok::LParen)
            return false;
        Advance();
        for (;;) {
            if (!LiteralValue())
                return false;
            if (m_tok.kind == Tok::Comma) {
                Advance();
                continue;
            }
            if (m_tok.kind != Tok::RParen)
                return false;
            Advance();
            break;
        }
        plan.bIndexable = true;
        plan.keys.push_back(key);
        return true;
    }

    bool Column(FilterShape::KeyField& key)
    {
        std::vector<std::string> parts;
        for (;;) {
            if (m_tok.kind != Tok::Name)
                return false;
            parts.push_back(m_tok.name);
            Advance();
            if (m_tok.kind != Tok::Dot || parts.size() == 3)
                break;
            Advance();
        }
        key.strName = CString(parts.back());
        key.strQualifier = parts.size() > 1 ? CString(parts[parts.size() - 2]) : CString();
        return true;
    }

    bool LiteralValue()
    {
        Literal l{};
        l.begin = m_tok.begin;
        bool negative = false;
        if (m_tok.kind == Tok::Minus) {
            negative = true;
            Advance();
            if (m_tok.kind != Tok::Number)
                return false;
        }
        if (m_tok.kind == Tok::Number) {
            l.value = Value::FromInt(negative ? -m_tok.number : m_tok.number);
        } else if (m_tok.kind == Tok::Text) {
            l.value = Value::FromText(m_tok.text);
        } else {
            return false;
        }
        l.end = m_tok.end;
        l.number = m_next++;
        // Past the most, the literals are only counted.
        if (++m_count <= m_maxList)
            m_literals.push_back(std::move(l));
        Advance();
        return true;
    }

    const std::string& m_s;
    Lexer m_lex;
    Token m_tok;
    int m_first;
    int m_next;
    size_t m_max;      // the most values bound as they stand
    size_t m_maxList;  // the most values of a single list bound
    size_t m_count = 0;
    int m_primaries = 0;  // comparisons and lists
    int m_lists = 0;
    std::vector<Literal> m_literals;
};

}  // namespace

bool ShapeFilter(const CString& strFilter, int nFirst, size_t nMaxValues, size_t nMaxList, FilterShape& out)
{
    Parser parser(strFilter.Str(), nFirst, nMaxValues, nMaxList);
    return parser.Run(out);
}

bool MatchParts(const std::vector<std::string>& parts, const CString& strFilter, std::vector<Value>& values)
{
    values.clear();
    if (parts.empty())
        return false;
    values.reserve(parts.size() - 1);
    const std::string& s = strFilter.Str();
    size_t at = 0;
    for (size_t k = 0;; ++k) {
        const std::string& part = parts[k];
        if (s.compare(at, part.size(), part) != 0)
            return false;
        at += part.size();
        if (k + 1 == parts.size())
            return at == s.size();
        // An integer as the shape reads one: an optional minus, then at
        // most 18 digits.
        const bool negative = at < s.size() && s[at] == '-';
        if (negative)
            ++at;
        int64_t v = 0;
        size_t digits = 0;
        while (at < s.size() && IsDigit(static_cast<unsigned char>(s[at]))) {
            if (++digits > 18)
                return false;
            v = v * 10 + (s[at++] - '0');
        }
        if (digits == 0)
            return false;
        values.push_back(Value::FromInt(negative ? -v : v));
    }
}

}  // namespace sqlite
}  // namespace tv
