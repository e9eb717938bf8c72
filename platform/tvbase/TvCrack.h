// The text of a value as condition texts write it.
#pragma once

#include "afx/AfxString.h"

class COleVariant;

class CTvCrack {
public:
    CTvCrack() = delete;

    // The text of a variant, so that a bare value compares as the reference
    // engine stores it:
    // - texts as they are (no quotes added, nothing escaped);
    // - integers in decimal; reals (float, double) as the shortest text that
    //   reads back to the same value, in the C locale whatever the process
    //   locale ("0.1", "1e+300", "-2.5"); "nan" and "inf" for those values;
    // - currency as its amount, a real as above ("12.5");
    // - dates as their day number counted from 1899-12-30, a real as above
    //   ("39580.5" for 2008-05-12 12:00), the way dates are stored;
    // - booleans as "1" and "0";
    // - empty and null values, and anything else (arrays, errors), as "".
    static CString strVARIANT(const COleVariant& value);
};
