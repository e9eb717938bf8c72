// CTvXmlToolkit: small texts for XML documents.
#pragma once

#include "afx/AfxString.h"
#include "afx/OleVariant.h"

class CTvXmlToolkit {
public:
    // The XML declaration for documents in a charset (a charset number, see
    // tv::CharsetName), with its line end:
    //   <?xml version="1.0" encoding="GB2312"?>\n
    // A number without a text encoding gives the declaration without the
    // encoding.
    static CString GetXmlHeader(long nCharset);

    // The text of a value: a text as it is, "" for an empty or null value,
    // numbers in the C conventions whatever the process locale (integers in
    // full, doubles with up to 15 significant digits, "1E+20" beyond),
    // booleans as -1 and 0, dates in the user's form, currency with up to
    // four decimals. Values that have no text (byte arrays) give "".
    static CString ToString(const VARIANT& var);
};
