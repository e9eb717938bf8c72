/*
 * Draws a tracked rectangle as a focus rectangle and works out its outer bounds, while the
 * remaining hooks do nothing or return fixed answers.
 */
#include "afx/RectTracker.h"

#include "afx/Dc.h"

void CRectTracker::DrawTrackerRect(LPCRECT lpRect, CWnd*, CDC* pDC, CWnd*)
{
    if (!lpRect || !pDC)
        return;
    CRect rc(*lpRect);
    rc.NormalizeRect();
    pDC->DrawFocusRect(&rc);
}

void CRectTracker::AdjustRect(int, LPRECT) {}
void CRectTracker::OnChangedRect(const CRect&) {}
UINT CRectTracker::GetHandleMask() const { return 0xFF; }

void CRectTracker::GetTrueRect(LPRECT lpTrueRect) const
{
    if (!lpTrueRect)
        return;
    CRect rc(m_rect);
    rc.NormalizeRect();
    int grow = 0;
    // Each group of flags adds once, however many of them are set: with the default handle size 7,
    // resizeOutside and solidLine give 6 + 1 = 7.
    if (m_nStyle & (resizeOutside | hatchedBorder))
        grow += m_nHandleSize - 1;
    if (m_nStyle & (solidLine | dottedLine))
        ++grow;
    rc.InflateRect(grow, grow);
    *lpTrueRect = rc;
}

BOOL CRectTracker::Track(CWnd*, CPoint, BOOL, CWnd*) { return FALSE; }
BOOL CRectTracker::TrackRubberBand(CWnd*, CPoint, BOOL) { return FALSE; }
