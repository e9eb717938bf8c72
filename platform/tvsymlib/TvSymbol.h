// Point symbols made of strokes.
//
// A symbol (CTvSymbol) is a list of strokes (CTvSymStroke) drawn in order in
// the symbol's unit square: x from 0 at the left to 1 at the right, y from 0
// at the top to 1 at the bottom. The symbol owns its strokes.
//
// Stroke format. A stroke holds its kind, its points in the unit square, a
// text (text strokes only) and a list of whole-number values, all as the
// Make call gave them (nothing is checked against the square):
//
//   kind      points                                    values, in order
//   Point     the point                                 size, colour, style
//   PolyLine  the vertices, in order                    colour, width, style, flags
//   Polygon   the ring's vertices, in order             pen colour, pen width, pen style,
//                                                       fill style, hatch, flags, fill colour
//   Text      the two corners of the text's box         angle (tenths of a degree), colour
//   Ellipse   the box's top-left and bottom-right       as Polygon
//   Arc       start, end, and two points of the         colour, width, style, flags
//             ellipse it belongs to (its west and
//             north vertices)
//
// Colours are RGB values (0x00BBGGRR). The values' meaning is the renderer's;
// a symbol is only built and read back here.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"

#include <memory>
#include <vector>

class CTvSymStroke {
public:
    enum Kind { None = 0, Point = 1, PolyLine = 2, Polygon = 3, Text = 4, Ellipse = 5, Arc = 6 };

    CTvSymStroke() = default;
    CTvSymStroke(const CTvSymStroke&) = default;
    CTvSymStroke& operator=(const CTvSymStroke&) = default;
    virtual ~CTvSymStroke() = default;

    // Each Make call replaces what the stroke held. FALSE (and no change)
    // for a null point list, a point count below 1 or a coordinate that is
    // not finite.
    BOOL MakeStroke_Point(const CPoint2D& pnt, long nSize, long nColor, long nStyle);
    BOOL MakeStroke_PolyLine(const CPoint2D* pPoints, long nCount, long nColor, long nWidth, long nStyle,
                             long nFlags);
    BOOL MakeStroke_Polygon(const CPoint2D* pPoints, long nCount, long nPenColor, long nPenWidth, long nPenStyle,
                            long nFillStyle, long nHatch, long nFlags, unsigned long nFillColor);
    BOOL MakeStroke_Text(const CPoint2D& pntCorner1, const CPoint2D& pntCorner2, const CString& strText,
                         long nAngle, unsigned long nColor);
    BOOL MakeStroke_Ellipse(const CPoint2D& pntTopLeft, const CPoint2D& pntBottomRight, long nPenColor,
                            long nPenWidth, long nPenStyle, long nFillStyle, long nHatch, long nFlags,
                            unsigned long nFillColor);
    BOOL MakeStrokeStroke_Arc(const CPoint2D& pntStart, const CPoint2D& pntEnd, const CPoint2D& pntWest,
                              const CPoint2D& pntNorth, long nColor, long nWidth, long nStyle, long nFlags);

    Kind GetKind() const { return m_nKind; }
    long GetPointCount() const { return static_cast<long>(m_points.size()); }
    const CPoint2D* GetPoints() const { return m_points.empty() ? nullptr : m_points.data(); }
    const CString& GetText() const { return m_strText; }
    long GetValueCount() const { return static_cast<long>(m_values.size()); }
    // Value i in the order of the table above; 0 outside the list.
    long GetValue(long i) const;

private:
    BOOL Make(Kind nKind, const CPoint2D* pPoints, long nCount, long nMinCount, std::vector<long> values,
              const CString& strText);

    Kind m_nKind = None;
    std::vector<CPoint2D> m_points;
    CString m_strText;
    std::vector<long> m_values;
};

class CTvSymbol {
public:
    CTvSymbol() = default;
    // A deep copy of the strokes.
    CTvSymbol(const CTvSymbol& other);
    CTvSymbol& operator=(const CTvSymbol& other);
    virtual ~CTvSymbol() = default;

    // Takes the stroke over: the symbol deletes it. FALSE for a null stroke.
    BOOL ImportStroke(CTvSymStroke* pStroke);
    long GetStrokeCount() const { return static_cast<long>(m_strokes.size()); }
    // Stroke i, or null outside 0 to count - 1.
    const CTvSymStroke* GetStroke(long i) const;
    // Deletes every stroke.
    void RemoveAll() { m_strokes.clear(); }

private:
    std::vector<std::unique_ptr<CTvSymStroke>> m_strokes;
};
