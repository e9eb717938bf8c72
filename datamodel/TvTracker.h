// A rubber-band tracker that draws the shape being drawn (line, rectangle,
// ellipse, circle) instead of a plain dotted rectangle, and reports the
// shape's bounding rectangle.
#pragma once

#include "afx/RectTracker.h"

class CTvTracker : public CRectTracker {
public:
    CTvTracker();
    ~CTvTracker() override;

    // Draws the rubber band in the inverting mode with a grey dotted pen, so
    // that drawing it a second time erases it.
    void DrawTrackerRect(LPCRECT lpRect, CWnd* pWndClipTo, CDC* pDC, CWnd* pWnd) override;

    // The true rectangle, normalised; (0, 0, 0, 0) when it is empty. For the
    // circle the square of the diagonal's rounded length around the first
    // corner.
    CRect GetResultRect();
    // The right-bottom corner of the true rectangle.
    CPoint GetEndPoint();

    RECT m_rectExtra;
    // 0 line, 1 rectangle, 2 ellipse, 3 circle, 4 nothing; other values a
    // rectangle. A new tracker draws a rectangle.
    int m_nType = 1;

private:
    long DiagonalLength(CRect& rc);
};
