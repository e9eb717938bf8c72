// Drawing of every geometry kind into a device context (CElemGeometry::Draw
// and its overrides). Coordinates go through CTvDrawParamaters to logical
// units; the pen and brush are whatever the caller selected (CTvGDIMaker).
#include "afx/Dc.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvDrawParamaters.h"

#include <cmath>
#include <vector>

namespace {

// Scratch buffers reused by the draws of one thread.
struct DrawScratch {
    std::vector<POINT> points;
    std::vector<int> counts;
};
DrawScratch& Scratch()
{
    thread_local DrawScratch s;
    return s;
}

// Maps a run of points and appends them to out, leaving out points that
// repeat the one before in logical units. Answers the number appended.
template <class P>
int AppendMapped(const CTvDrawParamaters& params, const P* pts, long n, std::vector<POINT>& out)
{
    int added = 0;
    for (long i = 0; i < n; ++i) {
        POINT p;
        params.MapToLogical(CPoint2D(pts[i].x, pts[i].y), p);
        if (added > 0 && out.back().x == p.x && out.back().y == p.y)
            continue;
        out.push_back(p);
        ++added;
    }
    return added;
}

// One pen dot at a logical point: a line to the next pixel, whose last
// pixel is left out, so exactly the point is plotted (with the pen's width).
void DrawDot(CDC* pDC, const POINT& p)
{
    const POINT seg[2] = {p, {p.x + 1, p.y}};
    pDC->Polyline(seg, 2);
}

template <class P>
BOOL DrawLineParts(CDC* pDC, const CTvDrawParamaters& params, const P* pts, const long* counts, long nParts)
{
    if (!pts || !counts || nParts < 1)
        return FALSE;
    std::vector<POINT>& buf = Scratch().points;
    long at = 0;
    for (long k = 0; k < nParts; ++k) {
        buf.clear();
        const int n = AppendMapped(params, pts + at, counts[k], buf);
        at += counts[k];
        if (n == 1)
            DrawDot(pDC, buf[0]);
        else if (n > 1)
            pDC->Polyline(buf.data(), n);
    }
    return TRUE;
}

}  // namespace

BOOL CElemGeometry::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    if (!pDC || !pParams || IsEmpty())
        return FALSE;
    // Curves draw through their plain form.
    if (GetDimension() == 1) {
        CGeoLine line;
        return ConvertToLine(line) ? line.Draw(pDC, pParams) : FALSE;
    }
    if (GetDimension() == 2) {
        CGeoRegion region;
        return ConvertToRegion(region) ? region.Draw(pDC, pParams) : FALSE;
    }
    CPoint2D pt;
    if (!GetCenterPoint(pt))
        return FALSE;
    CGeoPoint point(pt);
    return point.Draw(pDC, pParams);
}

BOOL CGeoPoint::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    CPoint2D pt;
    if (!pDC || !pParams || !GetPoint(pt))
        return FALSE;
    POINT p;
    pParams->MapToLogical(pt, p);
    const int d = int(std::floor(pParams->GetSymbolSize() + 0.5));
    if (d < 3) {
        DrawDot(pDC, p);
        return TRUE;
    }
    const int r = d / 2;
    return pDC->Ellipse(p.x - r, p.y - r, p.x - r + d, p.y - r + d);
}

BOOL CGeoPointZ::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    if (!pDC || !pParams || IsEmpty())
        return FALSE;
    CGeoPoint point(GetPoint2D());
    return point.Draw(pDC, pParams);
}

BOOL CGeoLine::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    if (!pDC || !pParams || IsEmpty())
        return FALSE;
    return DrawLineParts(pDC, *pParams, GetPoints(), GetPolyCounts(), GetSubCount());
}

BOOL CGeoLineM::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    if (!pDC || !pParams || IsEmpty())
        return FALSE;
    return DrawLineParts(pDC, *pParams, GetPoints(), GetPolyCounts(), GetSubCount());
}

BOOL CGeoRegion::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    if (!pDC || !pParams || IsEmpty() || !GetPoints() || !GetPolyCounts())
        return FALSE;
    DrawScratch& s = Scratch();
    s.points.clear();
    s.counts.clear();
    // Rings that keep three or more logical points are filled together, so
    // that the even-odd rule makes holes; a ring that shrank to a segment
    // or a point is only stroked.
    std::vector<POINT> thin;
    const CPoint2D* pts = GetPoints();
    const long* counts = GetPolyCounts();
    long at = 0;
    for (long k = 0; k < GetSubCount(); ++k) {
        const size_t start = s.points.size();
        int n = AppendMapped(*pParams, pts + at, counts[k], s.points);
        at += counts[k];
        // The closing point repeats the first: the outline closes anyway.
        if (n > 1 && s.points.back().x == s.points[start].x && s.points.back().y == s.points[start].y) {
            s.points.pop_back();
            --n;
        }
        if (n >= 3) {
            s.counts.push_back(n);
            continue;
        }
        thin.assign(s.points.begin() + long(start), s.points.end());
        s.points.resize(start);
        if (n == 1) {
            DrawDot(pDC, thin[0]);
        } else if (n == 2) {
            thin.push_back(thin[0]);
            pDC->Polyline(thin.data(), 3);
        }
    }
    if (!s.counts.empty())
        pDC->PolyPolygon(s.points.data(), s.counts.data(), int(s.counts.size()));
    return TRUE;
}

BOOL CGeoText::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    if (!pDC || !pParams || IsEmpty())
        return FALSE;
    // No glyphs are drawn: the text shows as the outline of its bounds.
    CRect rc;
    pParams->MapToLogical(GetBounds(), rc);
    if (rc.left == rc.right || rc.top == rc.bottom) {
        const POINT seg[2] = {{rc.left, rc.top}, {rc.right, rc.bottom}};
        if (seg[0].x == seg[1].x && seg[0].y == seg[1].y) {
            DrawDot(pDC, seg[0]);
        } else {
            pDC->Polyline(seg, 2);
            DrawDot(pDC, seg[1]);
        }
        return TRUE;
    }
    CGdiObject* pOld = pDC->SelectStockObject(NULL_BRUSH);
    const BOOL ok = pDC->Rectangle(rc.left, rc.top, rc.right, rc.bottom);
    if (pOld)
        pDC->SelectObject(static_cast<CBrush*>(pOld));
    return ok;
}

BOOL CGeoCompound::Draw(CDC* pDC, CTvDrawParamaters* pParams) const
{
    if (!pDC || !pParams || IsEmpty())
        return FALSE;
    BOOL drawn = FALSE;
    for (const CElemGeometry* e : m_elements)
        if (e && e->Draw(pDC, pParams))
            drawn = TRUE;
    return drawn;
}
