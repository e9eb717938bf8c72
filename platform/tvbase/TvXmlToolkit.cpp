/*
 * Builds XML declarations and turns variants into text, falling back to an empty string where a
 * value has no text.
 */
#include "tvbase/TvXmlToolkit.h"

#include "tvbase/TvToolkit.h"

CString CTvXmlToolkit::GetXmlHeader(long nCharset)
{
    const char* name = tv::CharsetName(nCharset);
    CString header("<?xml version=\"1.0\"");
    // An empty name must drop the whole attribute, because encoding="" is not well-formed XML.
    if (*name) {
        header += " encoding=\"";
        header += name;
        header += "\"";
    }
    header += "?>\n";
    return header;
}

CString CTvXmlToolkit::ToString(const VARIANT& var)
{
    CString text;
    if (var.vt == VT_EMPTY || var.vt == VT_NULL || !tv::VariantToText(var, text))
        return CString();
    return text;
}
