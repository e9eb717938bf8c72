// Helpers of the name rules shared by data sources (dataset names) and
// vector datasets (field names).
#pragma once

#include "afx/AfxString.h"

namespace tv {

// Rebuilds a name character by character: ASCII digits, letters and "_"
// stay; other characters of the one-byte class (one byte in the process code
// page, or Latin-1 letters and signs) and the ideographic comma and
// full-width parentheses and hyphen-minus become "_"; other double-byte
// characters stay (those of the code page's user-defined areas among them).
// Bytes that the code page cannot decode (a byte GBK does not use, a lead
// byte without its trail byte, a pair that is no character) become one "_"
// for each character they would take. A name of fewer than two characters
// becomes empty.
CString ReplaceBadNameCharacters(const CString& strName);

// The reason code that the name rules give a name (the codes of
// CTvDataSource::IsValidFieldOrTableName; 0 when the name passes), with
// the reserved words every data source holds. Nothing is logged: engines
// use it to look over the names stored in their files.
int NameRuleCode(const CString& strName);

// The message that the name rules log for a reason code; 0 for none.
UINT NameRuleMessage(int nCode);

// Whether a name can stand bare in an SQL text: an ASCII letter or "_",
// then ASCII letters, digits and "_". Whether it is also no keyword is the
// dialect's to say.
bool IsPlainSqlName(const CString& strName);

// A field name as a text handed to an engine writes it when the engine
// gives no form of its own (CTvDataSource::QuoteFieldName): a plain name
// (IsPlainSqlName) that is none of the reserved words of the name rules
// stands bare; any other name (double-byte characters, any other byte, a
// reserved word) stands between double quotes, every double quote in it
// doubled.
CString SqlFieldName(const CString& strName);

}  // namespace tv
