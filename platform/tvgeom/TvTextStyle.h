// Style of a text geometry.
//
// CTvTextStylePrimary holds the alignment and the effect flags;
// CTvTextStyle adds the font, the sizes, the colours and the angle.
// Alignment codes 0 to 8 read a 3 x 3 grid row by row from the top:
// 0 top-left, 1 top middle, 2 top-right, 3 middle left, 4 centre,
// 5 middle right, 6 bottom-left, 7 bottom middle, 8 bottom-right. The code
// says which point of the text's box the anchor is.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"

class CTvTextStylePrimary {
public:
    CTvTextStylePrimary() = default;
    virtual ~CTvTextStylePrimary() = default;

    UINT GetAlign() const { return m_nAlign; }
    // FALSE (and no change) for a code above 8.
    BOOL SetAlign(UINT nAlign);

    BOOL IsBold() const { return m_bBold; }
    BOOL IsItalic() const { return m_bItalic; }
    BOOL IsUnderline() const { return m_bUnderline; }
    BOOL IsStroke() const { return m_bStroke; }
    BOOL IsShowOutline() const { return m_bOutline; }
    BOOL IsShowShadow() const { return m_bShadow; }
    // A fixed-size text keeps its size on screen whatever the map scale.
    BOOL IsFixedSize() const { return m_bFixedSize; }
    // An opaque text paints its background colour behind the letters.
    BOOL IsOpaque() const { return m_bOpaque; }

    void SetBold(int b) { m_bBold = b ? TRUE : FALSE; }
    void SetItalic(int b) { m_bItalic = b ? TRUE : FALSE; }
    void SetUnderline(int b) { m_bUnderline = b ? TRUE : FALSE; }
    void SetStroke(int b) { m_bStroke = b ? TRUE : FALSE; }
    void SetShowOutline(int b) { m_bOutline = b ? TRUE : FALSE; }
    void SetShowShadow(int b) { m_bShadow = b ? TRUE : FALSE; }
    void SetFixedSize(int b) { m_bFixedSize = b ? TRUE : FALSE; }
    void SetOpaque(int b) { m_bOpaque = b ? TRUE : FALSE; }

    bool operator==(const CTvTextStylePrimary& other) const;
    bool operator!=(const CTvTextStylePrimary& other) const { return !(*this == other); }

protected:
    UINT m_nAlign = 0;
    BOOL m_bBold = FALSE;
    BOOL m_bItalic = FALSE;
    BOOL m_bUnderline = FALSE;
    BOOL m_bStroke = FALSE;
    BOOL m_bOutline = FALSE;
    BOOL m_bShadow = FALSE;
    BOOL m_bFixedSize = FALSE;
    BOOL m_bOpaque = FALSE;
};

class CTvTextStyle : public CTvTextStylePrimary {
public:
    CTvTextStyle() = default;

    const CString& GetFontName() const { return m_strFontName; }
    void SetFontName(const CString& strName) { m_strFontName = strName; }

    // Character cell width (0: as high as the text) and text height, in the
    // units of the text's coordinates.
    double GetFontWidth() const { return m_dFontWidth; }
    double GetFontHeight() const { return m_dFontHeight; }
    void SetFontWidth(double d) { m_dFontWidth = d; }
    void SetFontHeight(double d) { m_dFontHeight = d; }

    // Text colour and background colour (COLORREF).
    unsigned long GetColor() const { return m_nColor; }
    unsigned long GetBackColor() const { return m_nBackColor; }
    void SetColor(unsigned long n) { m_nColor = n; }
    void SetBackColor(unsigned long n) { m_nBackColor = n; }

    // Angle of the text line, tenths of a degree counter-clockwise from east.
    long GetAngle() const { return m_lAngle; }
    void SetAngle(long l) { m_lAngle = l; }

    bool operator==(const CTvTextStyle& other) const;
    bool operator!=(const CTvTextStyle& other) const { return !(*this == other); }

private:
    CString m_strFontName;
    double m_dFontWidth = 0.0;
    double m_dFontHeight = 0.0;
    unsigned long m_nColor = 0;
    unsigned long m_nBackColor = 0xFFFFFF;
    long m_lAngle = 0;
};
