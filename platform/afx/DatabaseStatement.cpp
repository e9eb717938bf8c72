/*
 * Reads Create Table and insert statements into an SqlStatement by recursive descent, and quotes
 * names and texts so that the same reader takes them back. ReadSqlStatement puts one Reader cursor
 * over the string, picks ReadCreate or ReadInsert by the first keyword, and each of these hands
 * List a lambda that reads one column or one value. All of them share that cursor, so whatever one
 * step consumes is gone for the next. A step that returns false ends the whole read, except where
 * a keyword is merely being tried.
 */
#include "afx/DatabaseStatement.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace tv {

namespace {

// A cursor over the statement's bytes.
class Reader {
public:
    // Borrows the string's buffer without copying it, so the string must outlive the reader and
    // stay unchanged meanwhile.
    explicit Reader(const CString& str) : m_p(str.GetString()), m_end(str.GetString() + str.GetLength()) {}

    bool AtEnd() const { return m_p >= m_end; }
    void SkipBlanks()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            ++m_p;
    }
    // The keyword (ASCII, case ignored), not followed by a letter or digit.
    bool Keyword(const char* psz)
    {
        const size_t n = std::strlen(psz);
        // Comparing the remaining length first keeps the loop below inside the buffer. Every
        // failing return leaves the cursor where it was, which lets callers try one keyword after
        // another.
        if (static_cast<size_t>(m_end - m_p) < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (Lower(m_p[i]) != Lower(psz[i]))
                return false;
        // Without this test "into" would match the start of "intox" and leave the "x" behind.
        if (m_p + n < m_end && IsNameByte(m_p[n]))
            return false;
        m_p += n;
        return true;
    }
    // Exactly these bytes.
    bool Literal(const char* psz)
    {
        const size_t n = std::strlen(psz);
        if (static_cast<size_t>(m_end - m_p) < n || std::memcmp(m_p, psz, n) != 0)
            return false;
        m_p += n;
        return true;
    }
    bool Char(char c)
    {
        if (m_p >= m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }
    char Peek() const { return m_p < m_end ? *m_p : '\0'; }

    // A quoted or bare name; not empty.
    bool Name(CString& strName)
    {
        std::string name;
        if (Char('"')) {
            for (;;) {
                if (m_p >= m_end)
                    return false;
                if (*m_p == '"') {
                    // A doubled quote is one quote of the name, so "a""b" between its outer quotes
                    // gives a"b; a single one closes the name. The bound is tested before the
                    // second byte is read.
                    if (m_p + 1 < m_end && m_p[1] == '"') {
                        name += '"';
                        m_p += 2;
                        continue;
                    }
                    ++m_p;
                    break;
                }
                name += *m_p++;
            }
        } else {
            while (m_p < m_end && IsNameByte(*m_p))
                name += *m_p++;
        }
        if (name.empty())
            return false;
        strName = CString(name);
        return true;
    }

    // 'piece' with its pieces joined by &Chr$(39)&.
    bool Text(CString& strText)
    {
        std::string text;
        for (;;) {
            if (!Char('\''))
                return false;
            // For 'O'&Chr$(39)&'Neil' the first round appends O and then a quote, the second
            // appends Neil and finds no "&", giving O'Neil.
            const char* q = static_cast<const char*>(std::memchr(m_p, '\'', static_cast<size_t>(m_end - m_p)));
            if (!q)
                return false;
            text.append(m_p, q);
            m_p = q + 1;
            // Another piece after an encoded quote?
            const char* mark = m_p;
            SkipBlanks();
            if (!Char('&')) {
                // The blanks skipped while looking for "&" are handed back, so the cursor rests
                // just after the closing quote.
                m_p = mark;
                break;
            }
            SkipBlanks();
            if (!Keyword("Chr$"))
                return false;
            SkipBlanks();
            if (!Char('('))
                return false;
            SkipBlanks();
            if (!Literal("39"))
                return false;
            SkipBlanks();
            if (!Char(')'))
                return false;
            SkipBlanks();
            if (!Char('&'))
                return false;
            SkipBlanks();
            text += '\'';
        }
        strText = CString(text);
        return true;
    }

    // An unquoted token up to a blank, "," or ")", read as a number.
    bool Number(SqlValue& value)
    {
        const char* start = m_p;
        // Quotes end the token too: in 12'a' the number stops after 12, and List then fails on the
        // quote.
        while (m_p < m_end && *m_p != ',' && *m_p != ')' && *m_p != ' ' && *m_p != '\t' && *m_p != '\r' &&
               *m_p != '\n' && *m_p != '\'' && *m_p != '"')
            ++m_p;
        if (m_p == start)
            return false;
        // from_chars takes no leading "+".
        const char* first = *start == '+' ? start + 1 : start;
        double d = 0.0;
        const std::from_chars_result r = std::from_chars(first, m_p, d, std::chars_format::general);
        // Rejects partly read tokens such as "12abc", where r.ptr stops at the "a", and numbers
        // out of double's range such as "1e999".
        if (r.ec != std::errc() || r.ptr != m_p)
            return false;
        if (std::isfinite(d)) {
            value.nKind = SqlValue::Number;
            value.dNumber = d;
        } else {
            value.nKind = SqlValue::Empty;
        }
        return true;
    }

    // "(" item, item, ... ")" with blanks around each part: at least one
    // item, each read by the call (false when it is not there).
    template <class Item>
    bool List(Item item)
    {
        SkipBlanks();
        if (!Char('('))
            return false;
        // The item is read before ")" is looked for, so both "()" and "(1,)" fail.
        for (;;) {
            SkipBlanks();
            if (!item())
                return false;
            SkipBlanks();
            if (Char(')'))
                return true;
            if (!Char(','))
                return false;
        }
    }

private:
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    static bool IsNameByte(char c)
    {
        // Plain char may be signed, and then no byte would compare as 0x80 or more without this
        // cast.
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    const char* m_p;
    const char* m_end;
};

bool ReadCreate(Reader& in, SqlStatement& st)
{
    st.nKind = SqlStatement::CreateTable;
    in.SkipBlanks();
    if (!in.Keyword("table"))
        return false;
    in.SkipBlanks();
    if (!in.Name(st.strTable))
        return false;
    return in.List([&in, &st] {
        SqlColumn column;
        if (!in.Name(column.strName))
            return false;
        in.SkipBlanks();
        if (in.Keyword("number"))
            column.bNumber = true;
        else if (!in.Keyword("text"))
            return false;
        st.columns.push_back(column);
        return true;
    });
}

bool ReadInsert(Reader& in, SqlStatement& st)
{
    st.nKind = SqlStatement::Insert;
    in.SkipBlanks();
    if (!in.Keyword("into"))
        return false;
    in.SkipBlanks();
    if (!in.Name(st.strTable))
        return false;
    in.SkipBlanks();
    if (!in.Keyword("values"))
        return false;
    return in.List([&in, &st] {
        SqlValue value;
        // Peek leaves the opening quote for Text, which consumes it itself. A failed
        // Keyword("null") does not move the cursor, so Number starts at the same byte.
        if (in.Peek() == '\'') {
            if (!in.Text(value.strText))
                return false;
            value.nKind = SqlValue::Text;
        } else if (in.Keyword("null")) {
            value.nKind = SqlValue::Empty;
        } else if (!in.Number(value)) {
            return false;
        }
        st.values.push_back(value);
        return true;
    });
}

}  // namespace

bool ReadSqlStatement(const CString& strSQL, SqlStatement& statement)
{
    // Filled locally and copied out only on success, so a failed read leaves no half-read columns
    // or values in the caller's statement.
    SqlStatement st;
    Reader in(strSQL);
    in.SkipBlanks();
    bool ok = false;
    if (in.Keyword("create"))
        ok = ReadCreate(in, st);
    else if (in.Keyword("insert"))
        ok = ReadInsert(in, st);
    if (!ok)
        return false;
    in.SkipBlanks();
    if (!in.AtEnd())
        return false;
    statement = st;
    return true;
}

CString QuoteSqlName(const CString& strName)
{
    CString s = strName;
    s.Replace("\"", "\"\"");
    return "\"" + s + "\"";
}

CString QuoteSqlText(const CString& strText)
{
    CString s = strText;
    // A quote at either end leaves an empty piece there: a' becomes 'a'&Chr$(39)&'', which Text
    // accepts because a piece may be empty.
    s.Replace("'", "'&Chr$(39)&'");
    return "'" + s + "'";
}

}  // namespace tv
