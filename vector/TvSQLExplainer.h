// The client-side filter evaluator.
//
// CTvSQLExplainer evaluates a small WHERE-like condition record by record
// over an open recordset and collects the TvID of every record for which it
// holds. Engines whose storage cannot evaluate a condition use it; on DGN
// drawings it is the only way to test the attributes of element links.
//
// The condition language:
//  - comparisons "a op b" with op one of = <> > >= < <= (any case), where a
//    and b are numeric fields (Byte, Integer, Long, Single, Double), the
//    measures tvarea and tvperimeter of the record's geometry (unless the
//    recordset has fields of those names), or numbers; at least one side is
//    not a number;
//  - "a in (n1, n2, ...)": a equals one of the numbers;
//  - comparisons joined by "and" and "or", of equal rank and applied from
//    left to right (a or b and c means (a or b) and c), grouped by
//    parentheses;
//  - DGN links: a field of type 129 (the recordset delivers a CDgnLinks list,
//    see below) compared through one of its links' attributes:
//      links.attr        any link of the list
//      TvDgnLink[n].attr the n-th link (from 1); a record with fewer links
//                        does not hold
//      TvDgnLink[x].attr a letter variable: within one record, each
//                        comparison with the same letter narrows the links
//                        that passed the earlier ones, so that several
//                        comparisons can bind one and the same link
//    The attribute names are those of GetDgnLinkValue; without one a link
//    stands for its MSLINK.
//
// Comparing numbers: "=" holds when a and b are equal or differ by less
// than 1e-10; "<>" is its negation. The ordered comparisons agree with that
// equality: a > b holds when a exceeds b by 1e-10 or more, a >= b when
// a > b or a = b, and likewise for < and <=. So 0.10000000000001 = 0.1 holds
// and 0.10000000000001 > 0.1 does not; exactly one of <, =, > holds for two
// numbers. A comparison with a value that is missing (a null field value, a
// record without geometry) does not hold.
//
// A condition that cannot be evaluated (a character outside the language,
// a name that is no field, unbalanced or misplaced parentheses, a missing
// operator or operand, two numbers compared, a text or Boolean field, an
// unknown link attribute, an empty or unreadable list) makes
// ExecuteSqlExpression answer FALSE before any record is read. Nothing is
// posted to the error object or the log.
//
// The condition is translated once per run; each record is then read once
// (its field values by name, its geometry lent by the recordset and only
// when a measure is used) and evaluated without text handling. Comparisons
// whose outcome cannot change the result are not evaluated, except those
// with a letter variable, which always run in the order the text gives.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"

class CElemGeometry;
class CTvRecordset;

// One link of a DGN element as the drawing-file engines deliver it.
class CDgnLink {
public:
    long m_nType = 0;
    long m_nSize = 0;
    long m_nLinkageClass = 0;
    BOOL m_bUser = FALSE;
    BOOL m_bModified = FALSE;
    BOOL m_bRemote = FALSE;
    BOOL m_bInfo = FALSE;
    long m_lEntity = 0;
    long m_lMslink = 0;
    long m_lPrimaryUserID = 0;
    long m_lSecondaryUserID = 0;
};

// The links of one element. A field of type TV_FIELD_DGNLINKS delivers its
// value as a VT_BYREF variant whose byref points at the record's CDgnLinks,
// which stays the recordset's and is valid until the cursor moves. Another
// variant (a null) stands for a record without links.
class CDgnLinks : public CArray<CDgnLink, CDgnLink&> {};

#define TV_FIELD_DGNLINKS 129

class CTvSQLExplainer {
public:
    // Empty condition, no recordset.
    CTvSQLExplainer();
    explicit CTvSQLExplainer(CString strSQL);
    virtual ~CTvSQLExplainer();

    // Translates m_strSQL and evaluates it on every record of m_pRecordset,
    // from the first, appending the TvID of each record for which it holds
    // to m_aResultIDs (which is not emptied first). FALSE when the condition
    // cannot be evaluated (see above): then nothing is appended.
    BOOL ExecuteSqlExpression();
    // Splits m_strSQL into m_aTokens. FALSE without a recordset, for an empty
    // text, a character outside the language, a name that is no field of the
    // recordset, a malformed link selector or list, or unbalanced
    // parentheses.
    BOOL BuildSqlExpression();
    // Position of the token in the keyword table (compared in lower case):
    // not and or = <> > >= < <= in + - * / % ( ) tvarea tvperimeter;
    // -1 when absent.
    long FindKeyIndex(const char* pszToken);
    void InitStack();

    CTvRecordset* m_pRecordset = nullptr;  // borrowed
    CString m_strSQL;
    CArray<long, long> m_aResultIDs;
    CStringArray m_aStack;
    CStringArray m_aTokens;
    // Link masks of the letter variables for the current record.
    CMap<char, char, unsigned long, unsigned long> m_mapAlpha;

protected:
    void PushString(CString& str);
    // FALSE when the stack is empty.
    BOOL PopString(CString& str);

    // Evaluates a token list without parentheses ("#" and "@" stand for true
    // and false groups) on the current record of the recordset: 1 true,
    // 0 false, -1 when the list cannot be evaluated. The geometry stands for
    // the record's (null: the record has none). Letter masks are those of
    // m_mapAlpha, which the caller empties between records.
    long GetExpressionValue(CStringArray& aTokens, CTvRecordset* pRecordset, CElemGeometry* pGeometry);
    // Evaluates the one comparison that starts at nPos among the first nCount
    // tokens and moves nPos past it: 1, 0 or -1.
    long GetValue(CStringArray& aTokens, long nCount, long& nPos, CTvRecordset* pRecordset,
                  CElemGeometry* pGeometry);

    // Reads a number at nPos of m_strSQL (an optional "-", blanks, then digits
    // with at most one "."), moving nPos past it. FALSE without a digit or
    // with a second ".".
    BOOL ReadDigit(int nLength, int& nPos, CString& strDigit);
    BOOL IsDigit(char c);
    // Letters, "_" and ".".
    BOOL IsAlpha(char c);
    // "<", "=" and ">".
    BOOL IsOperator(char c);
    // Letters, digits, "(", ")", ".", "<", "=", ">" and "_".
    BOOL IsValidChar(char c);
    // Moves nPos past blanks.
    void JumpOverSpace(int nLength, int& nPos);

    // Sets or clears bit nBit (0 to 31) of a link mask; other bits are ignored.
    void SetAlphaFlag(unsigned long& nMask, int nBit, BOOL bSet);
    // Tests bit nBit of a link mask; FALSE outside 0 to 31.
    BOOL GetAlphaFlag(unsigned long nMask, int nBit);
    // The comparison of key 3 to 8 (= <> > >= < <=) on two numbers; FALSE
    // for any other key.
    BOOL Operater(double a, double b, int nKey);

private:
    // The attribute of link nIndex as a number: type, size, linkageclass,
    // user, modified, remote, info (flags as 1 or 0), entity, mslink,
    // primaryuserid, secondaryuserid (any case); the MSLINK when bNamed is
    // FALSE. FALSE for an unknown name or a link outside the list.
    BOOL GetDgnLinkValue(double& dValue, CDgnLinks* pLinks, int nIndex, BOOL bNamed, CString& strAttribute);
};
