// Document helpers shared by the metadata import and export. Internal to
// the library.
#pragma once

#include "afx/AfxString.h"

#include <cstddef>

class CMarkup;

namespace tv {
namespace meta {

// A file of that charset is converted to the system charset when read: its
// charset is UTF-8 or ISO-8859-1 and not the system's.
bool NeedsConversion(int nCharset);
// What DeclaredCharset answers for a text that names no encoding.
const int kNoEncodingNamed = -1;
// The charset of a document by the head of its text (p, n bytes): UTF-8
// (65536) after a byte-order mark, whatever follows it; otherwise by the XML
// declaration at its start (blanks may precede it): the encoding it names in
// either quote style, "UTF-8" 65536, "ISO-8859-1" 65537, "GB2312" 134 (case
// ignored), any other name 0. A text without a declaration, or whose
// declaration names no encoding, gives kNoEncodingNamed: its bytes decide.
int DeclaredCharset(const char* p, size_t n);
// Whether the head (the first bytes of a file) may still be a declaration
// that has not ended: reading on can change what DeclaredCharset answers.
bool DeclarationGoesOn(const char* p, size_t n);
// Makes the document text say that it is in the charset: a leading
// byte-order mark is dropped, and a declaration names the charset (its
// encoding replaced, in its own quotes, or one added after the version).
// A text without a declaration gets none.
void DeclareCharset(CString& strText, int nCharset);
// Loads the file and converts its text from the charset to the system's;
// the text then declares the system's charset. False, the document
// unspecified, when the file cannot be read or the text is no well-formed
// document; false too when its bytes are no text of the charset (the
// document then holds the text converted with "?" in their place).
bool LoadConverted(CMarkup& doc, const CString& strPath, int nCharset);
// Writes the text to a file named after the template's file name (its name
// without folder, with ".xml") in a fresh folder of the temporary folder, so
// that it never meets another file; its path, "" when it cannot be written.
CString WriteTempCopy(const CString& strText, const CString& strTemplate);
// The number of element levels of the document (0 without a root);
// counting stops once it passes nLimit. Walks the document in place, without
// a copy: its position is left anywhere, to be set again by the caller.
int Depth(CMarkup& doc, int nLimit);

}  // namespace meta
}  // namespace tv
