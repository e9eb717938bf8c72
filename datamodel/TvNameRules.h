// Helpers of the name rules shared by data sources (dataset names) and
// vector datasets (field names).
#pragma once

#include "afx/AfxString.h"

namespace tv {

// Rebuilds a name character by character: ASCII digits, letters and "_"
// stay; other characters of the one-byte class (one byte in the process code
// page, or Latin-1 letters and signs) and the ideographic comma and
// full-width parentheses and hyphen-minus become "_"; other double-byte
// characters stay. A name of fewer than two characters becomes empty.
CString ReplaceBadNameCharacters(const CString& strName);

}  // namespace tv
