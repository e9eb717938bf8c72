// Conversions between UTF-8 and the library's narrow text.
//
// Narrow text across the library (char*, CString) is code page 936 (GBK). A
// client whose own literals, files or terminal are UTF-8 converts at the
// boundary with these two calls, or compiles its narrow literals as GBK as
// the library does (the CMake target tvcore::gbk_literals, or
// -fexec-charset=GBK).
#pragma once

#include "afx/AfxString.h"

#include <string>

namespace tv {

// UTF-8 text as the library's narrow text. A character that code page 936
// does not have, and a byte that is not valid UTF-8, becomes "?". Null gives
// the empty text.
CString FromUtf8(const char* pszUtf8);
CString FromUtf8(const std::string& strUtf8);

// The library's narrow text as UTF-8. A byte sequence that is not valid in
// code page 936 becomes "?".
std::string ToUtf8(const CString& strText);

}  // namespace tv
