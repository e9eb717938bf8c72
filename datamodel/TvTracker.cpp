/*
 * Draws a rubber band by inverting pixels and works out the rectangle the finished shape covers.
 * The shape number m_nType selects the drawing call and also decides whether the result is the
 * normalised true rectangle or a square around a circle. Both paths take the circle's radius from
 * DiagonalLength.
 */
#include "datamodel/TvTracker.h"

#include "afx/Dc.h"

#include <cmath>

namespace {
// Adds 0.5 to a positive value, subtracts it from one that is not, and
// truncates toward zero.
long RoundLength(double v) { return v > 0 ? long(v + 0.5) : long(v - 0.5); }
}  // namespace

CTvTracker::CTvTracker() { m_rectExtra = RECT{0, 0, 0, 0}; }

CTvTracker::~CTvTracker() = default;

// The length is rounded, not cut: a 3 by 4 rectangle gives 5, and 2 by 2 gives 2.83 and so 3.
long CTvTracker::DiagonalLength(CRect& rc)
{
    const double w = rc.Width(), h = rc.Height();
    return RoundLength(std::sqrt(w * w + h * h));
}

void CTvTracker::DrawTrackerRect(LPCRECT lpRect, CWnd*, CDC* pDC, CWnd*)
{
    if (!lpRect || !pDC)
        return;
    // Keeps the drag direction, which the line and the circle's centre need; the focus rectangle
    // uses the normalised copy.
    CRect rc(*lpRect);
    CRect norm(rc);
    norm.NormalizeRect();
    pDC->SetROP2(R2_NOT);
    CPen pen(PS_DOT, 1, RGB(128, 128, 128));
    CPen* old = pDC->SelectObject(&pen);
    switch (m_nType) {
    case 0:
        pDC->MoveTo(rc.left, rc.top);
        pDC->LineTo(rc.right, rc.bottom);
        break;
    case 2:
        // Equal start and end points make Arc draw the whole ellipse.
        pDC->Arc(&rc, rc.TopLeft(), rc.TopLeft());
        break;
    case 3: {
        const long d = DiagonalLength(rc);
        CRect circle(int(rc.left - d), int(rc.top - d), int(rc.left + d), int(rc.top + d));
        pDC->Arc(&circle, rc.TopLeft(), rc.TopLeft());
        break;
    }
    case 4:
        break;
    default:
        pDC->DrawFocusRect(&norm);
        break;
    }
    // The pen must be out of the device context before it is deleted.
    pDC->SelectObject(old);
    pDC->SetROP2(R2_COPYPEN);
    pen.DeleteObject();
}

CRect CTvTracker::GetResultRect()
{
    CRect rc;
    GetTrueRect(&rc);
    rc.NormalizeRect();
    if (rc.IsRectEmpty() || rc.IsRectNull())
        return CRect(0, 0, 0, 0);
    if (m_nType == 3) {
        // The square around the circle centred on the left-top corner.
        const long d = DiagonalLength(rc);
        return CRect(int(rc.left - d), int(rc.top - d), int(rc.left + d), int(rc.top + d));
    }
    return rc;
}

CPoint CTvTracker::GetEndPoint()
{
    CRect rc;
    GetTrueRect(&rc);
    return rc.BottomRight();
}
