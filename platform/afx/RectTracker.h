// The rectangle tracker's data and drawing hooks. There is no interactive
// tracking loop on this platform: Track and TrackRubberBand answer FALSE;
// callers set m_rect and call DrawTrackerRect themselves.
#pragma once

#include "afx/GdiTypes.h"

class CDC;
class CWnd;

class CRectTracker {
public:
    enum StyleFlags {
        solidLine = 1,
        dottedLine = 2,
        hatchedBorder = 4,
        resizeInside = 8,
        resizeOutside = 16,
        hatchInside = 32,
    };

    CRectTracker() = default;
    CRectTracker(LPCRECT lpSrcRect, UINT nStyle) : m_rect(*lpSrcRect), m_nStyle(nStyle) {}
    virtual ~CRectTracker() = default;

    // Draws the rectangle being tracked: a focus rectangle of the normalised
    // rectangle.
    virtual void DrawTrackerRect(LPCRECT lpRect, CWnd* pWndClipTo, CDC* pDC, CWnd* pWnd);
    virtual void AdjustRect(int nHandle, LPRECT lpRect);
    virtual void OnChangedRect(const CRect& rectOld);
    virtual UINT GetHandleMask() const;

    // The normalised rectangle grown by the border and handles its style
    // draws outside it.
    void GetTrueRect(LPRECT lpTrueRect) const;
    BOOL Track(CWnd* pWnd, CPoint point, BOOL bAllowInvert = FALSE, CWnd* pWndClipTo = nullptr);
    BOOL TrackRubberBand(CWnd* pWnd, CPoint point, BOOL bAllowInvert = TRUE);

    CRect m_rect;
    CSize m_sizeMin{0, 0};
    UINT m_nStyle = 0;
    int m_nHandleSize = 7;
};
