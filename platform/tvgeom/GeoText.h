// A text geometry (element type 7): one or more sub-texts, each a string at
// an anchor point, sharing one text style.
//
// The box of a sub-text is the string's width (a double-byte character a
// full character cell, a single-byte character half a cell; the cell is
// the font width, or the height when the width is 0) by the height,
// placed so that the anchor is the point that the alignment names (see
// CTvTextStylePrimary), and turned by the angle about the anchor.
#pragma once

#include "tvgeom/ElemGeometry.h"
#include "tvgeom/TvTextStyle.h"

#include <vector>

class CGeoLine;

// What a text holds in common for its sub-texts: the style and their count.
class CTextHeader {
public:
    long GetSubTextCount() const { return m_nSubTextCount; }
    UINT GetAlign() const { return m_style.GetAlign(); }
    double GetFontWidth() const { return m_style.GetFontWidth(); }
    double GetFontHeight() const { return m_style.GetFontHeight(); }
    unsigned long GetColor() const { return m_style.GetColor(); }
    const CTvTextStyle& GetStyle() const { return m_style; }

private:
    friend class CGeoText;
    CTvTextStyle m_style;
    long m_nSubTextCount = 0;
};

class CGeoText : public CElemGeometry {
public:
    CGeoText() = default;
    CGeoText(const CGeoText&) = default;
    CGeoText& operator=(const CGeoText&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoText; }
    int GetDimension() const override { return 0; }
    BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const override;

    // Makes the text anew: one sub-text at the anchor, and the style from
    // the arguments (width, height, colour, font name, angle in tenths of a
    // degree, alignment 0-8, the effect flags, background colour). lValue
    // is the long value of the sub-text. FALSE (and no change) for a height
    // not above 0, a negative width, an alignment above 8 or a point that
    // is not finite. An empty string is a valid text.
    BOOL MakeText(const CPoint2D& ptAnchor, const CString& strText, double dWidth, double dHeight,
                  unsigned long nColor, const CString& strFontName, long lAngle, unsigned int nAlign, int bBold,
                  int bItalic, int bUnderline, int bStroke, int bOutline, int bShadow, unsigned long nBackColor = 0,
                  long lValue = 0);
    // Adds a sub-text; FALSE before the text was made.
    BOOL AddSubText(const CPoint2D& pt, const CString& strText, long lValue = 0);
    long GetSubTextCount() const { return static_cast<long>(m_subs.size()); }
    // Sub-text i: its anchor, long value and string. FALSE out of range.
    BOOL GetSubText(long nIndex, CPoint2D& pt, long& lValue, CString& strText) const;
    // The whole text of all sub-texts, in order.
    CString GetText() const;

    // Anchor of the first sub-text (a default point when empty).
    CPoint2D GetAnchorPoint() const;
    // Null before the text was made.
    const CTextHeader* GetTextHeader() const { return m_subs.empty() ? nullptr : &m_header; }
    const CString& GetFontName() const { return m_header.m_style.GetFontName(); }
    UINT GetAlign() const { return m_header.m_style.GetAlign(); }
    BOOL SetAlign(UINT nAlign);
    void GetTextStyle(CTvTextStyle& style) const { style = m_header.m_style; }
    // Takes the whole style; FALSE (and no change) for a height not above 0
    // or an alignment above 8.
    BOOL SetTextStyle(const CTvTextStyle& style);

    // Lays the characters of the first sub-text along a guide line: one
    // sub-text per character, the first at the line's start and the last at
    // its end, evenly spaced by length along the line; the text's angle
    // becomes lAngle (tenths of a degree). The mode is taken as callers
    // pass it (1). FALSE (and no change) for an empty text or a guide line
    // of no length.
    BOOL ReShape(const CGeoLine& guide, int nMode, long lAngle);

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return m_subs.empty(); }
    BOOL IsValid() const override { return !m_subs.empty(); }
    void Empty() override;
    // The anchor point.
    BOOL GetCenterPoint(CPoint2D& pt) const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoText(*this); }
    // Converts the anchors; the sizes follow the scale of the conversion
    // at the first anchor.
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    struct SubText {
        CPoint2D pt;
        CString text;
        long value = 0;
    };
    void SyncHeader() { m_header.m_nSubTextCount = static_cast<long>(m_subs.size()); }

    CTextHeader m_header;
    std::vector<SubText> m_subs;
};
