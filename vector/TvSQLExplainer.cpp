/*
 * Turns the text of a condition into tokens, translates the tokens into groups of comparisons, and
 * evaluates these for records of a recordset. ExecuteSqlExpression does the whole path:
 * BuildSqlExpression splits the text, a Program is compiled once from the tokens, and each record
 * is then evaluated and its ID collected when the condition holds. GetExpressionValue and GetValue
 * start from ready tokens instead and answer for the current record alone. The member m_mapAlpha
 * carries the link masks of the letter variables between comparisons, so the order in which
 * comparisons run matters. A Program must compile successfully before it is evaluated.
 */
#include "vector/TvSQLExplainer.h"

#include "afx/Exceptions.h"
#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvRecordset.h"
#include "tvgeom/ElemGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
const char* const kKeywords[] = {"not", "and", "or", "=", "<>", ">",  ">=", "<", "<=", "in",
                                 "+",   "-",   "*",  "/", "%",  "(",  ")",  "tvarea", "tvperimeter"};
// These numbers are positions in kKeywords, so the table and the constants must change together.
// CompileItem also relies on their order: any index from kKeyEqual to kKeyIn counts as a
// comparison operator, which keeps "and" (1) and "or" (2) out of that place.
constexpr long kKeyAnd = 1;
constexpr long kKeyOr = 2;
constexpr long kKeyEqual = 3;
constexpr long kKeyNotEqual = 4;
constexpr long kKeyGreater = 5;
constexpr long kKeyGreaterEqual = 6;
constexpr long kKeyLess = 7;
constexpr long kKeyLessEqual = 8;
constexpr long kKeyIn = 9;

// The attributes of a DGN link, in the order of LinkValue.
const char* const kLinkAttributes[] = {"type",   "size",   "linkageclass", "user",          "modified",       "remote",
                                       "info",   "entity", "mslink",       "primaryuserid", "secondaryuserid"};
// The position of "mslink" in kLinkAttributes, and the attribute read when a condition names none.
// LinkValue has no case 8 and serves this index through its default branch.
constexpr int kAttrMslink = 8;
constexpr int kAttrCount = static_cast<int>(sizeof kLinkAttributes / sizeof kLinkAttributes[0]);

// An absolute tolerance, not scaled to the operands: 5 and 5.00000000005 are equal, but so are
// 1e-11 and 9e-11.
constexpr double kTolerance = 1e-10;

// ---------------------------------------------------------------------------
// Characters and texts (ASCII only: a GBK byte is none of these classes)
// ---------------------------------------------------------------------------
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

CString AsciiLower(const char* psz)
{
    CString s(psz);
    for (int i = 0; i < s.GetLength(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z')
            s.SetAt(i, static_cast<char>(c - 'A' + 'a'));
    }
    return s;
}

// Neither pointer may be null. When one text is a prefix of the other, the terminator of the
// shorter meets a character of the longer and the test x != y ends the loop, so neither is read
// past its end.
bool EqualNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// Position of a token in the keyword table, compared in lower case; -1 when
// it is none.
long KeywordIndex(const char* pszToken)
{
    if (!pszToken)
        return -1;
    const CString lower = AsciiLower(pszToken);
    for (long i = 0; i < static_cast<long>(sizeof kKeywords / sizeof kKeywords[0]); ++i)
        if (lower == kKeywords[i])
            return i;
    return -1;
}

// The result is the number that LinkValue switches on, so a new attribute needs an entry in the
// table and a case there.
int FindLinkAttribute(const char* pszName)
{
    for (int i = 0; i < kAttrCount; ++i)
        if (EqualNoCase(pszName, kLinkAttributes[i]))
            return i;
    return -1;
}

double LinkValue(const CDgnLink& link, int nAttr)
{
    switch (nAttr) {
    case 0: return static_cast<double>(link.m_nType);
    case 1: return static_cast<double>(link.m_nSize);
    case 2: return static_cast<double>(link.m_nLinkageClass);
    case 3: return link.m_bUser ? 1.0 : 0.0;
    case 4: return link.m_bModified ? 1.0 : 0.0;
    case 5: return link.m_bRemote ? 1.0 : 0.0;
    case 6: return link.m_bInfo ? 1.0 : 0.0;
    case 7: return static_cast<double>(link.m_lEntity);
    case 9: return static_cast<double>(link.m_lPrimaryUserID);
    case 10: return static_cast<double>(link.m_lSecondaryUserID);
    default: return static_cast<double>(link.m_lMslink);
    }
}

// A number as the C library's atof reads it, in the C locale: the longest
// leading number, 0 when there is none.
double ParseLeadingNumber(const char* psz)
{
    // Characters after the number are ignored, so "12ab" gives 12. A number too large for a double
    // reports an error code and gives 0 as well.
    const char* end = psz + std::strlen(psz);
    double d = 0.0;
    const auto r = std::from_chars(psz, end, d);
    return r.ec == std::errc() ? d : 0.0;
}

// A list element: an optional "-", then digits with at most one "."; the
// whole piece must be the number.
bool ParseListNumber(const char* begin, const char* end, double& d)
{
    // The characters are checked first because from_chars alone would also take exponents and
    // words such as "inf". "-3.5" passes, "1e3" stops at the "e", "1.2.3" at the second dot, and a
    // lone "-" fails for want of a digit.
    const char* p = begin;
    if (p < end && *p == '-')
        ++p;
    bool digit = false;
    bool dot = false;
    for (; p < end; ++p) {
        if (IsAsciiDigit(*p))
            digit = true;
        else if (*p == '.' && !dot)
            dot = true;
        else
            return false;
    }
    if (!digit)
        return false;
    const auto r = std::from_chars(begin, end, d);
    return r.ec == std::errc() && r.ptr == end;
}

// The numbers of a list token "(n1, n2, ...)": read between blanks and
// commas. False for a token that is no list, an empty list or a piece that
// is no number.
bool ParseList(const CString& token, std::vector<double>& values)
{
    // The length test comes first so that a lone "(" cannot serve as both ends. Blanks and commas
    // separate alike and may repeat: "(1, 2.5 ,,3)" gives 1, 2.5 and 3. After a failure, values
    // may still hold the numbers read before the bad piece.
    values.clear();
    const int n = token.GetLength();
    if (n < 2 || token[0] != '(' || token[n - 1] != ')')
        return false;
    const char* s = token.GetString();
    int i = 1;
    while (i < n - 1) {
        if (IsBlank(s[i]) || s[i] == ',') {
            ++i;
            continue;
        }
        int j = i;
        while (j < n - 1 && !IsBlank(s[j]) && s[j] != ',')
            ++j;
        double d = 0.0;
        if (!ParseListNumber(s + i, s + j, d))
            return false;
        values.push_back(d);
        i = j;
    }
    return !values.empty();
}

// Equal: the same number, or two numbers closer than the tolerance. The
// ordered comparisons agree with it: a > b when a exceeds b by the tolerance
// or more, a >= b when a > b or a = b. A NaN is neither equal nor ordered.
inline bool NearlyEqual(double a, double b) { return std::fabs(a - b) < kTolerance || a == b; }

// With a - b = 5e-11, =, >= and <= hold while <>, > and < do not. The extra a == b is needed for
// infinities, because infinity minus infinity is NaN and fails every difference test. With a NaN
// on either side <> is the one operator that holds, being the plain negation of equality.
inline bool CompareNumbers(double a, double b, long nKey)
{
    switch (nKey) {
    case kKeyEqual: return NearlyEqual(a, b);
    case kKeyNotEqual: return !NearlyEqual(a, b);
    case kKeyGreater: return a - b >= kTolerance;
    case kKeyGreaterEqual: return a - b > -kTolerance || a == b;
    case kKeyLess: return b - a >= kTolerance;
    case kKeyLessEqual: return b - a > -kTolerance || a == b;
    default: return false;
    }
}

// A numeric field value as a number; false for a value that is none
// (null, empty, a text that does not convert).
bool VariantNumber(const VARIANT& v, double& d)
{
    // The common numeric types are read straight from the union; other types go through a
    // conversion that may fail. The result of that conversion is a plain double, so r8 holds
    // nothing that needs clearing. When the answer is false, d is left unchanged.
    switch (v.vt) {
    case VT_R8: d = v.dblVal; return true;
    case VT_I4: d = static_cast<double>(v.lVal); return true;
    case VT_I2: d = static_cast<double>(v.iVal); return true;
    case VT_R4: d = static_cast<double>(v.fltVal); return true;
    case VT_UI1: d = static_cast<double>(v.bVal); return true;
    case VT_I8: d = static_cast<double>(v.llVal); return true;
    case VT_EMPTY:
    case VT_NULL: return false;
    default: {
        VARIANT r8;
        VariantInit(&r8);
        if (FAILED(VariantChangeType(&r8, &v, 0, VT_R8)))
            return false;
        d = r8.dblVal;
        return true;
    }
    }
}

// ---------------------------------------------------------------------------
// The translated condition
// ---------------------------------------------------------------------------

// A field that the condition reads, with its value for the current record.
struct FieldSlot {
    // One slot serves every operand that names the same field, so the field is read at most once
    // for a record. The serial 0 means that nothing has been loaded yet, which is why evaluation
    // must number its records from 1. pLinks borrows the pointer held in value and is not freed
    // here.
    CString strName;
    long nIndex = -1;     // position in the recordset's field list, -1: read by name
    bool bLinks = false;  // type 129: the value is a link list
    COleVariant value;
    unsigned long nSerial = 0;  // record whose value is held
    bool bPresent = false;
    double dNumber = 0.0;
    CDgnLinks* pLinks = nullptr;
};

// One side of a comparison after its names have been resolved, so that evaluation needs no text
// handling. pSlot points to a slot owned by the Program and is set for the two field kinds; for
// the other kinds it stays null.
struct Operand {
    enum Kind {
        Number,       // a number written in the condition
        NumberField,  // a numeric field
        LinkField,    // a link field: one link's attribute, or the whole list
        Area,         // the geometry's area
        Perimeter     // the geometry's perimeter
    };
    Kind nKind = Number;
    double dNumber = 0.0;
    FieldSlot* pSlot = nullptr;
    // On a link field: a fixed link (from 0), or a letter variable, or
    // neither (any link); and the attribute read.
    long nLink = -1;
    char cLetter = 0;
    int nAttr = kAttrMslink;
    bool bLinkForm = false;  // written as name.attribute

    // A link field without a fixed link stands for the whole list.
    bool IsList() const { return nKind == LinkField && nLink < 0; }
};

// The shape is settled at translation and tells EvalComparison whether one side has to be tried
// link by link. For "in", the numbers stand in list and b keeps its default, a plain number that
// is not read.
struct Comparison {
    enum Shape { Scalars, ListLeft, ListRight };
    Shape nShape = Scalars;
    long nKey = 0;
    Operand a;
    Operand b;
    std::vector<double> list;  // "in"
};

// One member of a flat list: a comparison, a parenthesised group or a
// constant ("#" true, "@" false).
struct Item {
    // pCmp points into the Program's m_comparisons and nGroup is an index into m_groups; which of
    // them counts depends on nKind. The connector of the first item in a list has no meaning and
    // is not looked at. bCached is written anew by EvalGroup for each record before EvalItem reads
    // it.
    enum Kind { Compare, Group, Constant };
    Kind nKind = Compare;
    const Comparison* pCmp = nullptr;
    int nGroup = -1;
    bool bValue = false;
    bool bAnd = false;          // the connector before it: and (true) or or
    bool bSideEffects = false;  // changes the letter masks
    bool bCached = false;       // value of a group evaluated ahead
};

// The items are combined strictly from left to right, with no precedence of "and" over "or": A or
// B and C means (A or B) and C. Parentheses are the way to another grouping.
struct GroupNode {
    std::vector<Item> items;
    bool bSideEffects = false;
};

// An entry of a list being translated: a token, or a group already
// translated.
struct Entry {
    CString strToken;
    int nGroup = -1;
};

// A condition translated once and evaluated any number of times. One of the three Compile methods
// must have answered true before Evaluate is called, since until then m_nRoot is -1 and names no
// group. The recordset must not be null and must outlive the object.
class Program {
public:
    explicit Program(CTvRecordset* pRecordset) : m_pRecordset(pRecordset) {}

    // Translates the token list with parentheses, grouping as a stack would:
    // each ")" closes the list back to the nearest "(".
    bool CompileTokens(const CStringArray& aTokens)
    {
        // For ( a = 1 or b = 2 ) and c = 3, the ")" takes seven entries off the stack and turns
        // them into group 0. The stack then reads group 0, and, c, =, 3, which becomes group 1,
        // the root. The list of an "in" is a single token, so its parentheses never open or close
        // a group here.
        std::vector<Entry> stack;
        for (int i = 0; i < aTokens.GetSize(); ++i) {
            const CString& token = aTokens[i];
            if (token != ")") {
                stack.push_back(Entry{token, -1});
                continue;
            }
            std::vector<Entry> group;
            for (;;) {
                // An empty stack means a ")" without an earlier "(", and the translation fails.
                if (stack.empty())
                    return false;
                Entry e = std::move(stack.back());
                stack.pop_back();
                if (e.nGroup < 0 && e.strToken == "(")
                    break;
                // Entries come off the stack last first; inserting at the front restores their
                // written order.
                group.insert(group.begin(), std::move(e));
            }
            int g = -1;
            if (!CompileList(group, g))
                return false;
            // The closed group goes back as one entry in the place of its parentheses. As inner
            // groups are translated before outer ones, their bSideEffects is final when an outer
            // list copies it.
            stack.push_back(Entry{CString(), g});
        }
        return CompileList(stack, m_nRoot);
    }

    // Translates the first nCount tokens as a list without parentheses ("#"
    // and "@" are constant groups).
    bool CompileFlat(const CStringArray& aTokens, long nCount)
    {
        return CompileList(Entries(aTokens, nCount), m_nRoot);
    }

    // Translates the one comparison at nPos into a root of its own and moves
    // nPos past it.
    bool CompileOne(const CStringArray& aTokens, long nCount, long& nPos)
    {
        // Each token becomes one entry, so a position in this list is also a position in aTokens.
        // For a = 1 and b = 2 with nPos 0, the call leaves nPos at 3, on the "and"; stepping over
        // the connector is up to the caller. On failure nPos keeps its value.
        const std::vector<Entry> list = Entries(aTokens, nCount);
        if (nPos < 0)
            return false;
        size_t pos = static_cast<size_t>(nPos);
        GroupNode node;
        Item item;
        if (!CompileItem(list, pos, item))
            return false;
        nPos = static_cast<long>(pos);
        node.bSideEffects = item.bSideEffects;
        node.items.push_back(item);
        m_nRoot = static_cast<int>(m_groups.size());
        m_groups.push_back(std::move(node));
        return true;
    }

    bool UsesLetters() const { return m_bUsesLetters; }

    // Evaluation state of one record.
    struct Context {
        // Slots compare their serial with nSerial, so it must change whenever the recordset moves.
        // pMasks is needed as soon as the condition has a letter variable. Setting bGeometryRead
        // beforehand makes evaluation use pGeometry as given, null included, without asking the
        // recordset.
        CTvRecordset* pRecordset = nullptr;
        CElemGeometry* pGeometry = nullptr;
        bool bGeometryRead = false;
        unsigned long nSerial = 0;
        CMap<char, char, unsigned long, unsigned long>* pMasks = nullptr;
    };

    bool Evaluate(Context& ctx) { return EvalGroup(m_nRoot, ctx); }

private:
    // ---- translation -------------------------------------------------------
    static std::vector<Entry> Entries(const CStringArray& aTokens, long nCount)
    {
        std::vector<Entry> list;
        for (long i = 0; i < nCount && i < aTokens.GetSize(); ++i)
            list.push_back(Entry{aTokens[static_cast<int>(i)], -1});
        return list;
    }

    bool CompileList(const std::vector<Entry>& list, int& nGroup)
    {
        // The list must alternate between items and connectors, and begin and end with an item. An
        // empty list is accepted and becomes a group without items, which EvalGroup answers with
        // false.
        GroupNode node;
        size_t pos = 0;
        if (!list.empty()) {
            Item item;
            if (!CompileItem(list, pos, item))
                return false;
            node.items.push_back(item);
            while (pos < list.size()) {
                const Entry& e = list[pos++];
                const long nKey = e.nGroup >= 0 ? -1 : KeywordIndex(e.strToken);
                if (nKey != kKeyAnd && nKey != kKeyOr)
                    return false;
                if (pos >= list.size())
                    return false;  // ends after a connector
                if (!CompileItem(list, pos, item))
                    return false;
                // The connector is stored after CompileItem because that call resets the whole
                // item.
                item.bAnd = nKey == kKeyAnd;
                node.items.push_back(item);
            }
        }
        for (const Item& item : node.items)
            node.bSideEffects = node.bSideEffects || item.bSideEffects;
        nGroup = static_cast<int>(m_groups.size());
        m_groups.push_back(std::move(node));
        return true;
    }

    bool CompileItem(const std::vector<Entry>& list, size_t& pos, Item& item)
    {
        if (pos >= list.size())
            return false;
        // The caller reuses one Item for a whole list, so flags of the previous member must be
        // wiped before this one is filled.
        item = Item();
        const Entry& first = list[pos];
        if (first.nGroup >= 0) {
            item.nKind = Item::Group;
            item.nGroup = first.nGroup;
            item.bSideEffects = m_groups[static_cast<size_t>(first.nGroup)].bSideEffects;
            ++pos;
            return true;
        }
        if (first.strToken == "#" || first.strToken == "@") {
            item.nKind = Item::Constant;
            item.bValue = first.strToken == "#";
            ++pos;
            return true;
        }

        // Comparisons are allocated singly so that the pointer kept in the item stays valid when
        // m_comparisons grows.
        auto cmp = std::make_unique<Comparison>();
        if (!CompileOperand(first.strToken, cmp->a))
            return false;
        ++pos;
        if (pos >= list.size() || list[pos].nGroup >= 0)
            return false;  // no operator
        // Words and signs outside the keyword table give -1 and fail the range test along with
        // "and" and "or".
        cmp->nKey = KeywordIndex(list[pos].strToken);
        if (cmp->nKey < kKeyEqual || cmp->nKey > kKeyIn)
            return false;
        ++pos;
        if (pos >= list.size())
            return false;  // no second operand
        const Entry& second = list[pos++];
        // A group stands only where a comparison does, never as an operand.
        if (second.nGroup >= 0 || second.strToken == "#" || second.strToken == "@")
            return false;
        if (cmp->nKey == kKeyIn) {
            if (!ParseList(second.strToken, cmp->list))
                return false;
            if (cmp->a.nKind == Operand::Number)
                return false;  // a number against a list of numbers
        } else {
            if (!CompileOperand(second.strToken, cmp->b))
                return false;
            // These tests leave at most one side that is a whole link list, which EvalComparison
            // depends on: it tries the links of one side against a single number on the other. Two
            // constants are refused too, as no record could change their result.
            if (cmp->a.bLinkForm && cmp->b.bLinkForm)
                return false;
            if (cmp->a.nKind == Operand::Number && cmp->b.nKind == Operand::Number)
                return false;
            if (cmp->a.IsList() && cmp->b.IsList())
                return false;
        }
        cmp->nShape = cmp->a.IsList() ? Comparison::ListLeft
                                      : (cmp->b.IsList() ? Comparison::ListRight : Comparison::Scalars);

        item.nKind = Item::Compare;
        // Only a letter variable outlives its own comparison, through the mask it narrows.
        // EvalGroup uses this flag to decide what it may not skip.
        item.bSideEffects = (cmp->a.IsList() && cmp->a.cLetter) || (cmp->b.IsList() && cmp->b.cLetter);
        if (item.bSideEffects)
            m_bUsesLetters = true;
        item.pCmp = cmp.get();
        m_comparisons.push_back(std::move(cmp));
        return true;
    }

    bool CompileOperand(const CString& token, Operand& op)
    {
        // For TvDgnLink[2].entity the dot at 12 splits off "entity", the brackets at 9 and 11 give
        // the selector "2", and the rest names the field. Links are written from 1 and stored from
        // 0, so nLink becomes 1. A number such as 2.5 is not split, because its first character is
        // neither a letter, "_" nor ".".
        op = Operand();
        const char c0 = token.IsEmpty() ? '\0' : token[0];
        const int nDot = token.Find('.');
        op.bLinkForm = nDot >= 0 && (IsAsciiLetter(c0) || c0 == '_' || c0 == '.');
        CString strField = op.bLinkForm ? token.Left(nDot) : token;
        const CString strAttr = op.bLinkForm ? token.Mid(nDot + 1) : CString();

        // A link selector in square brackets.
        long nLink = -1;
        char cLetter = 0;
        const int nOpen = strField.Find('[');
        if (nOpen >= 0) {
            // The "]" must be the last character before the dot. A missing bracket, text after it
            // and an empty selector are all refused here.
            const int nClose = strField.Find(']', nOpen);
            if (nClose != strField.GetLength() - 1 || nClose == nOpen + 1)
                return false;
            const CString sel = strField.Mid(nOpen + 1, nClose - nOpen - 1);
            if (sel.GetLength() == 1 && IsAsciiLetter(sel[0])) {
                cLetter = sel[0];
            } else {
                long n = 0;
                for (int i = 0; i < sel.GetLength(); ++i) {
                    if (!IsAsciiDigit(sel[i]))
                        return false;
                    // Digits are no longer added once n has reached a thousand million, so a very
                    // long selector cannot overflow. Such a value still works as an index beyond
                    // the end of the list, which Scalar rejects.
                    if (n < 1000000000L)
                        n = n * 10 + (sel[i] - '0');
                }
                if (n < 1)
                    return false;
                nLink = n - 1;
            }
            strField = strField.Left(nOpen);
        }

        CTvFieldInfo info;
        // The recordset is asked before the geometry words are tried, so a field that carries one
        // of those names takes precedence over the geometry.
        if (!strField.IsEmpty() && m_pRecordset->GetFieldInfo(strField, info, 4)) {
            switch (info.m_nType) {
            case dbByte:
            case dbInteger:
            case dbLong:
            case dbSingle:
            case dbDouble:
                op.nKind = Operand::NumberField;
                op.pSlot = Slot(strField, false);
                return true;
            case TV_FIELD_DGNLINKS:
                op.nKind = Operand::LinkField;
                op.pSlot = Slot(strField, true);
                op.nLink = nLink;
                op.cLetter = cLetter;
                // Without an attribute the operand keeps its default and compares mslink.
                if (op.bLinkForm) {
                    op.nAttr = FindLinkAttribute(strAttr);
                    if (op.nAttr < 0)
                        return false;
                }
                return true;
            default:
                return false;  // text, Boolean and other fields are not compared
            }
        }
        if (EqualNoCase(strField, "tvarea")) {
            op.nKind = Operand::Area;
        } else if (EqualNoCase(strField, "tvperimeter")) {
            op.nKind = Operand::Perimeter;
        } else {
            op.nKind = Operand::Number;
            // The whole token is parsed, not strField: ".5" starts with a dot and was split above,
            // which left strField empty.
            op.dNumber = ParseLeadingNumber(token);
        }
        return true;
    }

    FieldSlot* Slot(const CString& strName, bool bLinks)
    {
        // Returning the existing slot lets a condition such as a > 1 and a < 9 read the field once
        // for each record. The slots are held by pointer, so the addresses given to operands
        // survive the growth of m_slots.
        for (const auto& slot : m_slots)
            if (slot->bLinks == bLinks && slot->strName.CompareNoCase(strName) == 0)
                return slot.get();
        auto slot = std::make_unique<FieldSlot>();
        slot->strName = strName;
        slot->bLinks = bLinks;
        // Values are read by position where the field list names the field,
        // which spares the recordset a search by name for every record.
        const long nFields = m_pRecordset->GetFieldCount();
        CTvFieldInfo info;
        for (long i = 0; i < nFields; ++i) {
            if (m_pRecordset->GetFieldInfo(i, info, 4) && info.m_strName.CompareNoCase(strName) == 0) {
                slot->nIndex = i;
                break;
            }
        }
        m_slots.push_back(std::move(slot));
        return m_slots.back().get();
    }

    // ---- evaluation --------------------------------------------------------
    bool EvalGroup(int nGroup, Context& ctx)
    {
        // Holding this reference across the recursive calls is sound because m_groups does not
        // grow during evaluation.
        GroupNode& node = m_groups[static_cast<size_t>(nGroup)];
        const size_t n = node.items.size();
        if (n == 0)
            return false;
        // Groups that change letter masks run first, in the order in which
        // they close, as they would when read from left to right.
        if (node.bSideEffects)
            for (Item& item : node.items)
                if (item.nKind == Item::Group && item.bSideEffects)
                    item.bCached = EvalGroup(item.nGroup, ctx);

        // The loop below needs an item's value only when it can change the result: after true an
        // "or" is settled, after false an "and" is. Skipped items cost no field or geometry reads,
        // with the exception of letter comparisons, whose masks later comparisons depend on.
        bool value = EvalItem(node.items[0], ctx);
        for (size_t i = 1; i < n; ++i) {
            const Item& item = node.items[i];
            if (item.bAnd == value) {
                // "and" after true, "or" after false: the item decides.
                value = EvalItem(item, ctx);
            } else if (item.bSideEffects && item.nKind == Item::Compare) {
                EvalComparison(*item.pCmp, ctx);  // its letter masks still narrow
            }
        }
        return value;
    }

    bool EvalItem(const Item& item, Context& ctx)
    {
        if (item.nKind == Item::Compare)
            return EvalComparison(*item.pCmp, ctx);
        // Groups with side effects were already run by EvalGroup; running them again here would
        // narrow their masks a second time.
        if (item.nKind == Item::Group)
            return item.bSideEffects ? item.bCached : EvalGroup(item.nGroup, ctx);
        return item.bValue;
    }

    static FieldSlot& Load(FieldSlot& slot, Context& ctx)
    {
        if (slot.nSerial != ctx.nSerial) {
            // The serial is stored before the read, so a failed read also counts as done and is
            // not repeated for this record. bPresent and pLinks are reset first, so that neither
            // the value nor the link pointer of the previous record can pass as the current one.
            slot.nSerial = ctx.nSerial;
            slot.bPresent = false;
            slot.pLinks = nullptr;
            const int bRead = slot.nIndex >= 0 ? ctx.pRecordset->GetFieldValue(slot.nIndex, slot.value)
                                               : ctx.pRecordset->GetFieldValue(slot.strName, slot.value);
            if (bRead) {
                if (!slot.bLinks) {
                    // The usual kinds first, without a call.
                    if (slot.value.vt == VT_R8) {
                        slot.dNumber = slot.value.dblVal;
                        slot.bPresent = true;
                    } else if (slot.value.vt == VT_I4) {
                        slot.dNumber = static_cast<double>(slot.value.lVal);
                        slot.bPresent = true;
                    } else {
                        slot.bPresent = VariantNumber(slot.value, slot.dNumber);
                    }
                } else if (slot.value.vt == VT_BYREF && slot.value.byref) {
                    slot.pLinks = static_cast<CDgnLinks*>(slot.value.byref);
                    slot.bPresent = true;
                }
            }
        }
        return slot;
    }

    static CElemGeometry* Geometry(Context& ctx)
    {
        if (!ctx.bGeometryRead) {
            // The flag is set before the read, so a record without geometry is asked once, however
            // many area and perimeter operands the condition has.
            ctx.bGeometryRead = true;
            ctx.pGeometry = nullptr;
            if (!ctx.pRecordset->GetGeometryDirect(ctx.pGeometry))
                ctx.pGeometry = nullptr;
        }
        return ctx.pGeometry;
    }

    // The value of an operand that is one number for the record; false for a
    // missing value and for a fixed link beyond the record's list, both of
    // which make the comparison fail.
    static bool Scalar(const Operand& op, Context& ctx, double& d)
    {
        switch (op.nKind) {
        case Operand::NumberField: {
            const FieldSlot& slot = Load(*op.pSlot, ctx);
            d = slot.dNumber;
            return slot.bPresent;
        }
        case Operand::Number:
            d = op.dNumber;
            return true;
        case Operand::LinkField: {
            // Operands that stand for a whole list are handled in EvalComparison and do not come
            // here, so nLink is at least 0 and only the upper bound needs a test.
            const FieldSlot& slot = Load(*op.pSlot, ctx);
            if (!slot.bPresent || op.nLink >= slot.pLinks->GetSize())
                return false;
            d = LinkValue(slot.pLinks->GetAt(static_cast<int>(op.nLink)), op.nAttr);
            return true;
        }
        default: {
            const CElemGeometry* pGeo = Geometry(ctx);
            if (!pGeo)
                return false;
            d = op.nKind == Operand::Area ? pGeo->GetArea() : pGeo->GetPerimeter();
            return true;
        }
        }
    }

    static bool Holds(const Comparison& cmp, double a, double b)
    {
        // For "in" the number b is ignored and one match in the list is enough.
        if (cmp.nKey != kKeyIn)
            return CompareNumbers(a, b, cmp.nKey);
        for (double v : cmp.list)
            if (NearlyEqual(a, v))
                return true;
        return false;
    }

    static bool EvalComparison(const Comparison& cmp, Context& ctx)
    {
        if (cmp.nShape == Comparison::Scalars) {
            double a = 0.0;
            double b = 0.0;
            // A missing value fails the comparison whatever the operator is: for a null field,
            // both a = 5 and a <> 5 are false.
            if (!Scalar(cmp.a, ctx, a))
                return false;
            if (cmp.nKey == kKeyIn)
                return Holds(cmp, a, 0.0);
            return Scalar(cmp.b, ctx, b) && CompareNumbers(a, b, cmp.nKey);
        }

        // One side is a link list, the other one number.
        const bool bListA = cmp.nShape == Comparison::ListLeft;
        const Operand& list = bListA ? cmp.a : cmp.b;
        double dOther = 0.0;
        // With "in" the other side is the written list, so there is no second number to fetch.
        // When the number is missing, every link fails, which for a letter variable also empties
        // its mask.
        const bool bOther = cmp.nKey == kKeyIn || Scalar(bListA ? cmp.b : cmp.a, ctx, dOther);
        const FieldSlot& slot = Load(*list.pSlot, ctx);
        const CDgnLinks* pLinks = slot.bPresent ? slot.pLinks : nullptr;
        const int nLinks = pLinks ? pLinks->GetSize() : 0;

        auto linkHolds = [&](int i) {
            if (!bOther)
                return false;
            // The sides keep their written order, since < and > are not symmetric: 5 <
            // TvDgnLink.entity compares 5 with each link's value, not the reverse.
            const double v = LinkValue(pLinks->GetAt(i), list.nAttr);
            return bListA ? Holds(cmp, v, dOther) : Holds(cmp, dOther, v);
        };

        // Without a letter each comparison looks for a link on its own, so two comparisons joined
        // by "and" may be satisfied by two different links. A letter is what ties them to the same
        // link.
        if (!list.cLetter) {
            for (int i = 0; i < nLinks; ++i)
                if (linkHolds(i))
                    return true;
            return false;
        }

        // A letter variable: narrow the links that passed the earlier
        // comparisons of this letter in this record.
        unsigned long nMask = 0;
        // A letter not yet seen starts with all 32 bits set, one for each of the first 32 links.
        // Suppose three links have entity 1, 5, 5 and mslink 7, 7, 9. TvDgnLink[x].entity = 5
        // leaves bits 1 and 2 (mask 6); a following TvDgnLink[x].mslink = 7 leaves bit 1 (mask 2)
        // and holds. Link 0 is out although its mslink is 7. Upper and lower case letters are
        // separate variables.
        if (!ctx.pMasks->Lookup(list.cLetter, nMask))
            nMask = 0xFFFFFFFFUL;
        for (int i = 0; i < 32; ++i) {
            const unsigned long bit = 1UL << i;
            if ((nMask & bit) && (i >= nLinks || !linkHolds(i)))
                nMask &= ~bit;
        }
        // An unsigned long may be wider than 32 bits, and bits above the link range must not make
        // the final test true.
        nMask &= 0xFFFFFFFFUL;
        (*ctx.pMasks)[list.cLetter] = nMask;
        return nMask != 0;
    }

    // The recordset is borrowed. The slots and comparisons are owned here, and the operands and
    // items point into them.
    CTvRecordset* m_pRecordset;
    std::vector<std::unique_ptr<FieldSlot>> m_slots;
    std::vector<std::unique_ptr<Comparison>> m_comparisons;
    std::vector<GroupNode> m_groups;
    int m_nRoot = -1;
    bool m_bUsesLetters = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// CTvSQLExplainer
// ---------------------------------------------------------------------------
CTvSQLExplainer::CTvSQLExplainer() { m_mapAlpha.InitHashTable(17); }

CTvSQLExplainer::CTvSQLExplainer(CString strSQL) : m_strSQL(strSQL) { m_mapAlpha.InitHashTable(17); }

CTvSQLExplainer::~CTvSQLExplainer() = default;

long CTvSQLExplainer::FindKeyIndex(const char* pszToken) { return KeywordIndex(pszToken); }

void CTvSQLExplainer::InitStack() { m_aStack.RemoveAll(); }

void CTvSQLExplainer::PushString(CString& str) { m_aStack.Add(str); }

BOOL CTvSQLExplainer::PopString(CString& str)
{
    // The top of the stack is the last element. When the stack is empty, str keeps its value.
    const int n = m_aStack.GetSize();
    if (n == 0)
        return FALSE;
    str = m_aStack[n - 1];
    m_aStack.RemoveAt(n - 1);
    return TRUE;
}

BOOL CTvSQLExplainer::IsDigit(char c) { return IsAsciiDigit(c) ? TRUE : FALSE; }

// The dot counts as a letter so that name.attribute is read as one identifier. It also means that
// a number written as .5 enters BuildSqlExpression through the identifier branch.
BOOL CTvSQLExplainer::IsAlpha(char c) { return (IsAsciiLetter(c) || c == '_' || c == '.') ? TRUE : FALSE; }

BOOL CTvSQLExplainer::IsOperator(char c) { return (c == '<' || c == '=' || c == '>') ? TRUE : FALSE; }

BOOL CTvSQLExplainer::IsValidChar(char c)
{
    return (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '(' || c == ')' || c == '.' || c == '<' || c == '=' ||
            c == '>' || c == '_')
               ? TRUE
               : FALSE;
}

void CTvSQLExplainer::JumpOverSpace(int nLength, int& nPos)
{
    // The length is capped at that of the text, so a caller's larger value cannot lead to a read
    // past the end.
    nLength = std::min(nLength, m_strSQL.GetLength());
    while (nPos < nLength && IsBlank(m_strSQL[nPos]))
        ++nPos;
}

void CTvSQLExplainer::SetAlphaFlag(unsigned long& nMask, int nBit, BOOL bSet)
{
    // Shifting by a negative amount or by the full width of the type is undefined, so bits outside
    // 0 to 31 are ignored here and read as not set in GetAlphaFlag.
    if (nBit < 0 || nBit > 31)
        return;
    if (bSet)
        nMask |= 1UL << nBit;
    else
        nMask &= ~(1UL << nBit);
}

BOOL CTvSQLExplainer::GetAlphaFlag(unsigned long nMask, int nBit)
{
    if (nBit < 0 || nBit > 31)
        return FALSE;
    return (nMask & (1UL << nBit)) ? TRUE : FALSE;
}

BOOL CTvSQLExplainer::Operater(double a, double b, int nKey)
{
    // nKey is a keyword index from 3 ("=") to 8 ("<="); other values, "in" among them, give FALSE.
    return CompareNumbers(a, b, nKey) ? TRUE : FALSE;
}

BOOL CTvSQLExplainer::GetDgnLinkValue(double& dValue, CDgnLinks* pLinks, int nIndex, BOOL bNamed,
                                      CString& strAttribute)
{
    // nIndex counts from 0 here, unlike the selector written in a condition. On each failure path
    // dValue stays as it was.
    if (!pLinks || nIndex < 0 || nIndex >= pLinks->GetSize())
        return FALSE;
    int nAttr = kAttrMslink;
    if (bNamed) {
        nAttr = FindLinkAttribute(AsciiLower(strAttribute));
        if (nAttr < 0)
            return FALSE;
    }
    dValue = LinkValue(pLinks->GetAt(nIndex), nAttr);
    return TRUE;
}

BOOL CTvSQLExplainer::ReadDigit(int nLength, int& nPos, CString& strDigit)
{
    nLength = std::min(nLength, m_strSQL.GetLength());
    strDigit.Empty();
    // Blanks between the minus and the digits are dropped, so "- 5" yields "-5". After a failure
    // nPos has already moved past the characters that were read.
    if (nPos < nLength && m_strSQL[nPos] == '-') {
        strDigit += '-';
        ++nPos;
        JumpOverSpace(nLength, nPos);
    }
    bool bDigit = false;
    bool bDot = false;
    for (; nPos < nLength; ++nPos) {
        const char c = m_strSQL[nPos];
        if (IsAsciiDigit(c)) {
            bDigit = true;
        } else if (c == '.') {
            if (bDot)
                return FALSE;
            // One dot is allowed anywhere, so "5." is accepted; a second dot, as in "1.2.3", fails
            // at once instead of splitting the text into two numbers.
            bDot = true;
        } else {
            break;
        }
        strDigit += c;
    }
    return bDigit ? TRUE : FALSE;
}

BOOL CTvSQLExplainer::BuildSqlExpression()
{
    if (!m_pRecordset || m_strSQL.IsEmpty())
        return FALSE;
    // For id >= 10 and id in (1, 2) the tokens become id, >=, 10, and, id, in, (1, 2), the last
    // being one token. Each pass of the loop either adds tokens and advances pos, ends at the end
    // of the text, or returns FALSE at a character it cannot place.
    m_aTokens.RemoveAll();

    const CString& s = m_strSQL;
    const int nLength = s.GetLength();
    int pos = 0;
    for (;;) {
        JumpOverSpace(nLength, pos);
        if (pos >= nLength)
            break;
        const char c = s[pos];

        if (IsAlpha(c)) {
            const int start = pos;
            while (pos < nLength && (IsAlpha(s[pos]) || IsDigit(s[pos])))
                ++pos;
            CString ident = s.Mid(start, pos - start);

            // TvDgnLink[n] or TvDgnLink[x], optionally .attribute, kept as typed.
            if (EqualNoCase(ident, "TvDgnLink") && pos < nLength && s[pos] == '[' && nLength - pos >= 3) {
                // The length test above guarantees that the character after the "[" exists. The
                // token is not lowered, because the case of a letter variable distinguishes it.
                CString token = ident + "[";
                ++pos;
                if (IsAsciiDigit(s[pos])) {
                    while (pos < nLength && IsAsciiDigit(s[pos]))
                        token += s[pos++];
                } else if (IsAsciiLetter(s[pos])) {
                    token += s[pos++];
                } else {
                    return FALSE;
                }
                if (pos >= nLength || s[pos] != ']')
                    return FALSE;
                token += ']';
                ++pos;
                if (pos < nLength && s[pos] == '.') {
                    const int attr = pos;
                    ++pos;
                    while (pos < nLength && (IsAlpha(s[pos]) || IsDigit(s[pos])))
                        ++pos;
                    token += s.Mid(attr, pos - attr);
                }
                m_aTokens.Add(token);
                continue;
            }

            ident.MakeLower();

            // "in" takes the list up to the next ")" as one token.
            if (ident == "in") {
                // An "in" as the very first token has no left operand.
                if (m_aTokens.GetSize() == 0)
                    return FALSE;
                m_aTokens.Add(ident);
                JumpOverSpace(nLength, pos);
                if (pos >= nLength || s[pos] != '(')
                    return FALSE;
                // The first ")" ends the list, so lists cannot be nested. Its parentheses stay
                // inside the token and are thus left out of the balance count at the end.
                const int close = s.Find(')', pos);
                if (close < 0)
                    return FALSE;
                m_aTokens.Add(s.Mid(pos, close - pos + 1));
                pos = close + 1;
                continue;
            }

            // An unknown plain name has to be refused here, because CompileOperand would go on to
            // read it as a number. Names with a dot pass unchecked at this point and are split and
            // resolved there.
            if (FindKeyIndex(ident) < 0 && ident.Find('.') < 0) {
                CTvFieldInfo info;
                if (!m_pRecordset->GetFieldInfo(ident, info, 4))
                    return FALSE;
            }
            m_aTokens.Add(ident);
        } else if (IsDigit(c) || c == '-') {
            CString number;
            // A minus sign always begins a number and is never an operator, so 3-2 gives the two
            // tokens 3 and -2.
            if (!ReadDigit(nLength, pos, number))
                return FALSE;
            m_aTokens.Add(number);
        } else if (IsOperator(c)) {
            const int start = pos;
            // The whole run of signs is taken as one operator, so that "<>" and ">=" are not
            // split. A run outside the keyword table, such as "=>", passes only if the recordset
            // knows a field of that name.
            while (pos < nLength && IsOperator(s[pos]))
                ++pos;
            const CString op = s.Mid(start, pos - start);
            if (FindKeyIndex(op) < 0) {
                CTvFieldInfo info;
                if (!m_pRecordset->GetFieldInfo(op, info, 4))
                    return FALSE;
            }
            m_aTokens.Add(op);
        } else if (c == '(' || c == ')') {
            m_aTokens.Add(CString(c));
            ++pos;
        } else {
            return FALSE;
        }
    }

    // Only the totals are compared, not the order; a ")" that comes before its "(" is caught
    // later, when CompileTokens finds its stack empty.
    int nOpen = 0;
    int nClose = 0;
    for (int i = 0; i < m_aTokens.GetSize(); ++i) {
        if (m_aTokens[i] == "(")
            ++nOpen;
        else if (m_aTokens[i] == ")")
            ++nClose;
    }
    return nOpen == nClose ? TRUE : FALSE;
}

BOOL CTvSQLExplainer::ExecuteSqlExpression()
{
    try {
        if (!BuildSqlExpression())
            return FALSE;
        InitStack();
        // Translation happens once, before the loop, so field names are resolved a single time
        // however many records follow.
        Program program(m_pRecordset);
        if (!program.CompileTokens(m_aTokens))
            return FALSE;

        Program::Context ctx;
        ctx.pRecordset = m_pRecordset;
        ctx.pMasks = &m_mapAlpha;
        const bool bLetters = program.UsesLetters();
        m_pRecordset->MoveFirst();
        while (!m_pRecordset->IsEOF()) {
            // The number goes up before the evaluation: the first record gets 1, which differs
            // from the 0 of untouched slots, and each later one makes the slots read again. The
            // geometry flag and the letter masks are reset for the same reason, as they belong to
            // one record.
            ++ctx.nSerial;
            ctx.bGeometryRead = false;
            if (bLetters)
                m_mapAlpha.RemoveAll();
            // IDs are appended to what m_aResultIDs already holds, and those found before an
            // exception stay there.
            if (program.Evaluate(ctx))
                m_aResultIDs.Add(m_pRecordset->GetID());
            m_pRecordset->MoveNext();
        }
        m_aResultIDs.FreeExtra();
        InitStack();
        return TRUE;
    } catch (const std::exception&) {
        // The two handlers are both needed: standard exceptions are caught by reference, while a
        // CException arrives as a pointer that the handler must release with Delete.
        return FALSE;
    } catch (CException* e) {
        e->Delete();
        return FALSE;
    }
}

long CTvSQLExplainer::GetExpressionValue(CStringArray& aTokens, CTvRecordset* pRecordset, CElemGeometry* pGeometry)
{
    if (!pRecordset)
        return -1;
    try {
        Program program(pRecordset);
        // Answers 1 when the condition holds, 0 when it does not, and -1 when it cannot be
        // translated or an exception occurs. The tokens must be free of grouping parentheses; a
        // group worked out beforehand is represented by "#" or "@".
        if (!program.CompileFlat(aTokens, aTokens.GetSize()))
            return -1;
        Program::Context ctx;
        ctx.pRecordset = pRecordset;
        ctx.pGeometry = pGeometry;
        // The geometry passed in is final. If it is null, comparisons of area or perimeter fail
        // rather than fetch it from the recordset.
        ctx.bGeometryRead = true;
        ctx.nSerial = 1;
        // The masks are not cleared in this call, so a letter narrowed by an earlier call for the
        // same record stays narrowed. Whoever moves to another record must start from an empty
        // map.
        ctx.pMasks = &m_mapAlpha;
        return program.Evaluate(ctx) ? 1 : 0;
    } catch (const std::exception&) {
        return -1;
    } catch (CException* e) {
        e->Delete();
        return -1;
    }
}

long CTvSQLExplainer::GetValue(CStringArray& aTokens, long nCount, long& nPos, CTvRecordset* pRecordset,
                               CElemGeometry* pGeometry)
{
    if (!pRecordset)
        return -1;
    try {
        Program program(pRecordset);
        // nPos moves on as soon as the comparison is translated, so it has advanced even if the
        // evaluation then throws and the answer is -1. A failed translation leaves it where it
        // was.
        if (!program.CompileOne(aTokens, nCount, nPos))
            return -1;
        Program::Context ctx;
        ctx.pRecordset = pRecordset;
        ctx.pGeometry = pGeometry;
        ctx.bGeometryRead = true;
        // The Program is new in each call and its slots start at 0, so the constant 1 is enough to
        // have them read the current record.
        ctx.nSerial = 1;
        ctx.pMasks = &m_mapAlpha;
        return program.Evaluate(ctx) ? 1 : 0;
    } catch (const std::exception&) {
        return -1;
    } catch (CException* e) {
        e->Delete();
        return -1;
    }
}
