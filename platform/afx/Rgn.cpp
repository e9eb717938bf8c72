/*
 * Turns polygons into runs of pixels row by row, for hit tests, classification and intersections.
 * Creation stores the edges that are not horizontal, and Prepare sorts them by upper end; a query
 * then steps a list of active edges down to the wanted row, and SpansOf pairs the crossings found
 * there. An intersection keeps its first operand in this object and the others in m_and, and
 * RowSpans cuts their runs against each other. Queries are const yet update the mutable row state,
 * so a change to the edges has to clear m_bHaveRow, and a reference from RowSpans holds good only
 * until the next query.
 */
#include "afx/Rgn.h"

#include <algorithm>
#include <cmath>
#include <limits>

BOOL CRgn::CreatePolyPolygonRgn(const POINT* lpPoints, const int* lpPolyCounts, int nCount, int nPolyFillMode)
{
    // The old region goes first, so a rejected call leaves an empty region rather than the
    // previous one.
    DeleteObject();
    if (!lpPoints || !lpPolyCounts || nCount <= 0 || (nPolyFillMode != ALTERNATE && nPolyFillMode != WINDING))
        return FALSE;
    m_nMode = nPolyFillMode;
    long at = 0;
    for (int k = 0; k < nCount; ++k) {
        const int n = lpPolyCounts[k];
        if (n < 3) {
            DeleteObject();
            return FALSE;
        }
        for (int i = 0; i < n; ++i) {
            const POINT& a = lpPoints[at + i];
            // The modulo joins the last vertex to the first of the same polygon: with n = 4, i = 3
            // takes the vertex at + 0.
            const POINT& b = lpPoints[at + (i + 1) % n];
            if (a.y == b.y)
                continue;  // horizontal edges cross no row centre
            // The edge is stored top to bottom, which the row tests rely on; dir keeps the
            // direction it was given in, which WINDING sums.
            Edge e;
            if (a.y < b.y)
                e = {double(a.x), double(a.y), double(b.x), double(b.y), 1};
            else
                e = {double(b.x), double(b.y), double(a.x), double(a.y), -1};
            m_edges.push_back(e);
        }
        at += n;
    }
    Prepare();
    return TRUE;
}

BOOL CRgn::CreatePolygonRgn(const POINT* lpPoints, int nCount, int nPolyFillMode)
{
    return CreatePolyPolygonRgn(lpPoints, &nCount, 1, nPolyFillMode);
}

BOOL CRgn::CreateRectRgn(int x1, int y1, int x2, int y2)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    POINT pts[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    return CreatePolygonRgn(pts, 4, ALTERNATE);
}

BOOL CRgn::DeleteObject()
{
    m_edges.clear();
    m_and.clear();
    m_active.clear();
    m_rowSpans.clear();
    m_bHaveRow = false;
    m_nNext = 0;
    std::fill(m_box, m_box + 4, 0);
    return TRUE;
}

void CRgn::Prepare()
{
    // OwnRowSpans stops admitting edges at the first one that starts below the row centre, so
    // without this order a later edge with a smaller y0 would be missed.
    std::sort(m_edges.begin(), m_edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    m_bHaveRow = false;
    if (m_edges.empty())
        return;
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (const Edge& e : m_edges) {
        minX = std::min({minX, e.x0, e.x1});
        maxX = std::max({maxX, e.x0, e.x1});
        minY = std::min(minY, e.y0);
        maxY = std::max(maxY, e.y1);
    }
    m_box[0] = static_cast<int>(std::floor(minX));
    m_box[1] = static_cast<int>(std::floor(minY));
    m_box[2] = static_cast<int>(std::ceil(maxX));
    m_box[3] = static_cast<int>(std::ceil(maxY));
}

void CRgn::GetRgnBox(RECT* pRect) const
{
    if (!pRect)
        return;
    pRect->left = m_box[0];
    pRect->top = m_box[1];
    pRect->right = m_box[2];
    pRect->bottom = m_box[3];
    if (m_and.empty())
        return;
    // An intersection: the box of the rows' spans inside the operands' boxes.
    int top = m_box[1], bottom = m_box[3];
    // Rows outside an operand's box hold nothing, so only the rows common to the boxes are walked.
    for (const CRgn& r : m_and) {
        top = std::max(top, r.m_box[1]);
        bottom = std::min(bottom, r.m_box[3]);
    }
    int l = 0, t = 0, rr = 0, b = 0;
    bool any = false;
    for (int y = top; y < bottom; ++y) {
        const std::vector<std::pair<int, int>>& spans = RowSpans(y);
        if (spans.empty())
            continue;
        // The first row with pixels seeds the box; starting from the zeros would pull the left
        // side to 0 for a region lying wholly to the right of it.
        if (!any) {
            l = spans.front().first;
            rr = spans.back().second;
            t = y;
            any = true;
        }
        l = std::min(l, spans.front().first);
        rr = std::max(rr, spans.back().second);
        b = y + 1;
    }
    pRect->left = l;
    pRect->top = t;
    pRect->right = rr;
    pRect->bottom = b;
}

BOOL CRgn::IsEmpty() const
{
    if (m_edges.empty())
        return TRUE;
    if (m_and.empty())
        return FALSE;  // a polygon with edges can still be of zero area; see RegionKind
    RECT rc;
    GetRgnBox(&rc);
    return (rc.right <= rc.left || rc.bottom <= rc.top) ? TRUE : FALSE;
}

int CRgn::RegionKind() const
{
    RECT rc;
    GetRgnBox(&rc);
    if (m_edges.empty() || rc.right <= rc.left || rc.bottom <= rc.top)
        return 1;  // NULLREGION
    bool any = false;
    for (int y = rc.top; y < rc.bottom; ++y) {
        const std::vector<std::pair<int, int>>& spans = RowSpans(y);
        if (spans.empty())
            continue;
        any = true;
        // One rectangle means a single run as wide as the box: a shape 10 wide whose lower rows
        // are [0, 4) gives 3 at the first of them.
        if (spans.size() != 1 || spans[0].first != rc.left || spans[0].second != rc.right)
            return 3;  // COMPLEXREGION
    }
    return any ? 2 : 1;
}

int CRgn::CombineRgn(const CRgn* pRgn1, const CRgn* pRgn2, int nCombineMode)
{
    const int kAnd = 1, kCopy = 5;
    if (!pRgn1 || (nCombineMode != kAnd && nCombineMode != kCopy) || (nCombineMode == kAnd && !pRgn2))
        return 0;
    if (nCombineMode == kCopy) {
        CRgn copy(*pRgn1);
        *this = copy;
        return RegionKind();
    }
    // Copies, because either operand may be this very object, which is overwritten below.
    CRgn a(*pRgn1), b(*pRgn2);
    std::vector<CRgn> ops;
    // Keeps m_and one level deep: (a AND b) AND c becomes a with m_and = {b, c}. RowSpans depends
    // on this, since it asks the operands for their own rows only.
    auto flatten = [&ops](CRgn& r) {
        std::vector<CRgn> more;
        more.swap(r.m_and);
        ops.push_back(r);
        for (CRgn& m : more)
            ops.push_back(m);
    };
    flatten(a);
    flatten(b);
    *this = ops.front();
    for (size_t i = 1; i < ops.size(); ++i)
        m_and.push_back(ops[i]);
    m_bHaveRow = false;
    // An operand without edges holds no pixel, so the whole intersection is reduced to the plain
    // empty region, box included.
    for (const CRgn& r : ops)
        if (r.m_edges.empty()) {
            DeleteObject();
            break;
        }
    return RegionKind();
}

BOOL CRgn::CopyRgn(const CRgn* pRgnSrc) { return CombineRgn(pRgnSrc, nullptr, 5) != 0 ? TRUE : FALSE; }

int CRgn::OffsetRgn(int x, int y)
{
    // A shift moves the edges alike, so their order by y0 stays and Prepare need not run again.
    for (Edge& e : m_edges) {
        e.x0 += x;
        e.x1 += x;
        e.y0 += y;
        e.y1 += y;
    }
    for (CRgn& r : m_and)
        r.OffsetRgn(x, y);
    if (!m_edges.empty()) {
        m_box[0] += x;
        m_box[2] += x;
        m_box[1] += y;
        m_box[3] += y;
    }
    // The cached row and the active edges belong to the old position.
    m_bHaveRow = false;
    return RegionKind();
}

void CRgn::GetRowSpans(int y, std::vector<std::pair<int, int>>& spans) const { spans = RowSpans(y); }

const std::vector<std::pair<int, int>>& CRgn::RowSpans(int y) const
{
    const std::vector<std::pair<int, int>>& own = OwnRowSpans(y);
    if (m_and.empty() || own.empty())
        return own;
    // Intersect the span lists operand by operand.
    m_andSpans = own;
    std::vector<std::pair<int, int>> out;
    for (const CRgn& r : m_and) {
        const std::vector<std::pair<int, int>>& other = r.OwnRowSpans(y);
        out.clear();
        size_t i = 0, j = 0;
        // Both lists ascend, so the run that ends first can meet nothing further and is passed.
        // [0, 5), [8, 12) against [3, 10) gives [3, 5), then [8, 10).
        while (i < m_andSpans.size() && j < other.size()) {
            const int lo = std::max(m_andSpans[i].first, other[j].first);
            const int hi = std::min(m_andSpans[i].second, other[j].second);
            if (lo < hi)
                out.emplace_back(lo, hi);
            if (m_andSpans[i].second < other[j].second)
                ++i;
            else
                ++j;
        }
        m_andSpans.swap(out);
        if (m_andSpans.empty())
            break;
    }
    return m_andSpans;
}

const std::vector<std::pair<int, int>>& CRgn::OwnRowSpans(int y) const
{
    if (m_edges.empty()) {
        m_rowSpans.clear();
        return m_rowSpans;
    }
    if (m_bHaveRow && y == m_nLastRow)
        return m_rowSpans;
    // Going down the rows carries on from the last state; going up has to start over, since edges
    // that have ended were dropped from m_active.
    if (!m_bHaveRow || y < m_nLastRow) {
        m_active.clear();
        m_nNext = 0;
    }
    const double yc = y + 0.5;
    // Edges that start at or above the row centre join; those that end at
    // or above it leave (half-open: y0 <= yc < y1).
    while (m_nNext < m_edges.size() && m_edges[m_nNext].y0 <= yc)
        m_active.push_back(m_nNext++);
    // When rows are skipped, an edge may join above and leave here within the same call.
    m_active.erase(std::remove_if(m_active.begin(), m_active.end(), [&](size_t i) { return m_edges[i].y1 <= yc; }),
                   m_active.end());
    SpansOf(yc, m_rowSpans);
    m_nLastRow = y;
    m_bHaveRow = true;
    return m_rowSpans;
}

void CRgn::SpansOf(double yc, std::vector<std::pair<int, int>>& spans) const
{
    spans.clear();
    std::vector<std::pair<double, int>> xs;
    xs.reserve(m_active.size());
    for (size_t i : m_active) {
        const Edge& e = m_edges[i];
        // The divisor is not zero, as horizontal edges are not stored. An edge from (0, 0) to (4,
        // 8) meets row 2 at yc = 2.5 with t = 0.3125, so x = 1.25.
        const double t = (yc - e.y0) / (e.y1 - e.y0);
        xs.emplace_back(e.x0 + t * (e.x1 - e.x0), e.dir);
    }
    std::sort(xs.begin(), xs.end());
    // A pixel x is inside when its centre x + 0.5 lies in [xa, xb): its
    // first pixel is ceil(xa - 0.5), its end ceil(xb - 0.5).
    auto first = [](double x) { return static_cast<int>(std::ceil(x - 0.5)); };
    int wind = 0;
    for (size_t k = 0; k < xs.size(); ++k) {
        // ALTERNATE opens a run at even k and closes it at odd k; WINDING opens when the sum
        // leaves zero and closes when it returns. A rectangle from x = 2 to 5 gives ceil(1.5) = 2
        // and ceil(4.5) = 5, so pixels 2 to 4.
        const bool wasIn = m_nMode == ALTERNATE ? (k % 2 == 1) : wind != 0;
        wind += xs[k].second;
        const bool isIn = m_nMode == ALTERNATE ? (k % 2 == 0) : wind != 0;
        if (!wasIn && isIn) {
            spans.emplace_back(first(xs[k].first), 0);
        } else if (wasIn && !isIn) {
            spans.back().second = first(xs[k].first);
            // A run that holds no pixel centre is dropped: crossings at 2.6 and 3.4 both give 3.
            if (spans.back().second <= spans.back().first)
                spans.pop_back();
        }
    }
}

BOOL CRgn::PtInRegion(int x, int y) const
{
    const std::vector<std::pair<int, int>>& spans = RowSpans(y);
    // Finds the first run that starts after x; the one before it is the only run that can hold x.
    // With [2, 5), [8, 9) and x = 5 that is [2, 5), whose end is exclusive, so the answer is
    // FALSE.
    auto it = std::upper_bound(spans.begin(), spans.end(), x,
                               [](int v, const std::pair<int, int>& s) { return v < s.first; });
    if (it == spans.begin())
        return FALSE;
    --it;
    return x < it->second ? TRUE : FALSE;
}
