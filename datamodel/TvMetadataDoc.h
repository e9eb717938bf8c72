// Document helpers shared by the metadata import and export. Internal to
// the library.
#pragma once

#include "afx/AfxString.h"

class CMarkup;

namespace tv {
namespace meta {

// A file of that charset is converted to the system charset when read: its
// charset is UTF-8 or ISO-8859-1 and not the system's.
bool NeedsConversion(int nCharset);
// Loads the file and converts its text from the charset to the system's.
bool LoadConverted(CMarkup& doc, const CString& strPath, int nCharset);
// Writes the text to a file named after the template's file name (its name
// without folder, with ".xml") in a fresh folder of the temporary folder, so
// that it never meets another file; its path, "" when it cannot be written.
CString WriteTempCopy(const CString& strText, const CString& strTemplate);
// The number of element levels of the document (0 without a root);
// counting stops once it passes nLimit.
int Depth(const CMarkup& doc, int nLimit);

}  // namespace meta
}  // namespace tv
