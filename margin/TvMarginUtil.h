// Helpers shared by the units of the margin generator. Private to margin/.
#pragma once

#include "afx/AfxString.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

#include <vector>

class CElemGeometry;
class CGeoText;

namespace tv {

// A text of the string table ("" when it has none).
CString LoadText(UINT nId);

// The number at the start of a text: an optional sign and the decimal digits
// that follow; characters after them are ignored, and a text that does not
// begin with a digit or a sign reads as 0. Values beyond +-1e9 are held at
// that bound.
long LeadingNumber(const char* psz);

// The real number at the start of a text (optional sign, digits, a decimal
// point and an exponent), read in the C locale; 0 when there is none.
double LeadingReal(const char* psz);

// The width of a one-line text of this height (font width 0) by the text box
// of CGeoText: a double-byte character is one cell of the height, a
// single-byte character half a cell.
double TextWidth(const CString& strText, double dHeight);

// Makes a margin text: the anchor, the text, font width 0, the height,
// colour 0, the font, the angle in tenths of a degree, the alignment and the
// bold flag, no further effects; the plain geometry style. FALSE when the
// text cannot be made.
BOOL MakeMarginText(CGeoText& text, const CPoint2D& pnt, const CString& strText, double dHeight,
                    const CString& strFont, long nAngle, unsigned int nAlign, int bBold);

// The ring of a series sheet widened by s1 at its north-west corner (west
// side and top) and by s2 at its south-east corner (east side and bottom),
// each edge in n equal steps (both ends included, so every corner stands
// twice); with bMillion only the bottom and the top edge. Without a closing
// point.
std::vector<CPoint2D> SheetOutline(const CRect2D& rc, const CSize2D& s1, const CSize2D& s2, long n, bool bMillion);

// Gives a geometry the plain margin style (a default-constructed style).
void SetPlainStyle(CElemGeometry& geometry);

}  // namespace tv
