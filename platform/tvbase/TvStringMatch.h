// Wildcard matching of names (dataset selection by a name pattern).
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

class CTvStringMatch {
public:
    CTvStringMatch() = delete;

    // TRUE when the whole name matches the whole pattern. In the pattern "*"
    // stands for any run of characters (none included) and "?" for exactly
    // one character; every other character stands for itself. A GBK
    // double-byte character (a lead byte 0x81-0xFE and the byte after it)
    // counts as one character. ASCII letters compare without regard to
    // case; double-byte characters compare byte for byte. The flag is not
    // read. Time grows with the product of the two lengths at most.
    static BOOL MatchingString(const CString& strName, const CString& strPattern, int nFlag);
};
