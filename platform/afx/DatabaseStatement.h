// The two statements that a table writer issues to a database sink, and their
// reader.
//
//   Create Table "T" ("Name" Text,"Pop" Number)
//   insert into "T" values('O'&Chr$(39)&'Neil',12)
//   insert into "T" values('Smith',NULL)
//
// Keywords ignore case; blanks (spaces, tabs, line ends) may stand between
// the parts. A name is quoted with double quotes, a quote inside it doubled
// (""), or bare: letters, digits, "_" and the bytes of double-byte
// characters. A column type is Text or Number. A value is a number, a text or
// NULL (an empty value; the keyword in any case): a text is one or more
// quoted pieces joined by &Chr$(39)& (each standing for one quote, which
// never appears inside a piece), such as 'O'&Chr$(39)&'Neil'. A number is
// read in the C locale and must be taken whole ("12", "-1.5e3"); "nan" and
// "inf" read as an empty value. Nothing may
// follow the closing parenthesis but blanks. Texts are the library's narrow
// text (GBK) and are taken byte for byte: no GBK byte can be taken for a
// quote.
#pragma once

#include "afx/AfxString.h"

#include <vector>

namespace tv {

struct SqlColumn {
    CString strName;
    bool bNumber = false;  // a Number column; a Text column otherwise
};

struct SqlValue {
    enum Kind { Empty, Number, Text };
    Kind nKind = Empty;
    double dNumber = 0.0;
    CString strText;
};

struct SqlStatement {
    enum Kind { CreateTable, Insert };
    Kind nKind = CreateTable;
    CString strTable;
    std::vector<SqlColumn> columns;  // Create Table: at least one
    std::vector<SqlValue> values;    // insert into: at least one
};

// Reads one statement of the two shapes; false (statement unspecified) for
// any other text.
bool ReadSqlStatement(const CString& strSQL, SqlStatement& statement);

// A name between double quotes, each quote inside it doubled.
CString QuoteSqlName(const CString& strName);
// A text between single quotes, each quote inside it written as
// '&Chr$(39)&'.
CString QuoteSqlText(const CString& strText);

}  // namespace tv
