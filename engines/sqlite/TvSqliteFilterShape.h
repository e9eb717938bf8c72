// Filters of the common shape "field = value", "field IN (values)" and other
// comparisons of a field with a value, joined by AND and OR: the engine
// turns their literals into parameters, so that a query issued in a loop
// (one node's arcs, one group's records) reuses one prepared statement with
// the values bound, and learns which fields are looked up by value. Private
// to the engine.
//
// The shape, token by token as SQLite reads it:
//   filter     := conjunct ( OR conjunct )*
//   conjunct   := primary ( AND primary )*
//   primary    := "(" filter ")" | column op literal
//               | column IN "(" literal ( "," literal )* ")"
//   column     := name ( "." name ){0,2}
//   name       := a bare name that is no SQL keyword, or a name in double
//                 quotes (quotes inside doubled)
//   op         := = == <> != < <= > >=
//   literal    := [-] digits (18 at most) | 'text' (quotes inside doubled)
// A quoted text or name holds no NUL byte (SQLite refuses one there).
// Keywords in any case; blanks between tokens. Anything else (real numbers,
// NULL, NOT, LIKE, functions, comments, parameters of the caller's) is no
// such filter and runs as it stands. A literal and the parameter bound to
// its value compare alike in SQLite (neither has an affinity), so the
// parameterised filter selects exactly the records the text selects.
#pragma once

#include "afx/AfxString.h"
#include "engines/sqlite/TvSqliteUtil.h"

#include <vector>

namespace tv {
namespace sqlite {

struct FilterShape {
    // The number of literals. With more than the caller's most, strText and
    // values stay empty (the filter runs as it stands), but for a filter
    // that is a single IN list of at most the caller's most for lists: its
    // values are then bound as a list of 128, 256, ... parameters, the last
    // value repeated (the same records in the same order), and parts stay
    // empty.
    size_t nLiterals = 0;
    // The filter with each literal replaced by a numbered parameter ?N,
    // N = nFirst, nFirst + 1, ... in text order.
    CString strText;
    std::vector<Value> values;
    // The fields an index would answer the filter by: every field of a
    // disjunction of "=" and IN comparisons, or the first such field of a
    // conjunction (none when an index would not help). Each as its
    // qualifier (the table alias, "" when none) and its name, unquoted.
    struct KeyField {
        CString strQualifier;
        CString strName;
    };
    std::vector<KeyField> keys;
    // When every literal is an integer: the filter's text around them (one
    // part more than literals). Another text made of the same parts with
    // integers between them has the same shape (MatchParts).
    std::vector<std::string> parts;
};

// True when the filter has the shape; out then holds its parameterised form
// (see nLiterals) and its key fields.
bool ShapeFilter(const CString& strFilter, int nFirst, size_t nMaxValues, size_t nMaxList, FilterShape& out);

// True when strFilter is parts[0], an integer, parts[1], ... an integer,
// parts.back(): the same shape as the filter the parts come from. values
// then holds the integers, in text order.
bool MatchParts(const std::vector<std::string>& parts, const CString& strFilter, std::vector<Value>& values);

}  // namespace sqlite
}  // namespace tv
