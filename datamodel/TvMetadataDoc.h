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
// Writes the text to a fresh file of the temporary folder (a new name, never
// another file); its path, "" when it cannot be written.
CString WriteTempCopy(const CString& strText, const char* pszPrefix);
// The number of element levels of the document (0 without a root);
// counting stops once it passes nLimit.
int Depth(const CMarkup& doc, int nLimit);

}  // namespace meta
}  // namespace tv
